// The exception family of Tamo. Programming errors raise
// TAInternalInconsistencyException through VarendalThrowExceptionWithFormat;
// malformed input raises a named exception that record constructors catch.
#pragma once

#include <stdexcept>
#include <string>

// Where a programming error was raised: the source file's name and line.
struct TASourceLocation {
    std::string file;
    int line = 0;
};

class TAException : public std::runtime_error {
public:
    TAException(std::string name, const std::string& reason)
        : std::runtime_error(reason), name_(std::move(name)), message_(reason) {}
    // The reason is the message followed by " [file:line]", for the log.
    TAException(std::string name, const std::string& message, const TASourceLocation& where)
        : std::runtime_error(message + " [" + where.file + ":" + std::to_string(where.line) + "]"),
          name_(std::move(name)),
          message_(message) {}
    // The exception's name as the rest of the system reports it.
    const std::string& name() const { return name_; }
    std::string reason() const { return what(); }
    // The reason without the source location: what a peer or a user is told
    // (our file names and line numbers mean nothing to them).
    const std::string& message() const { return message_; }
    // The same for any exception: a TAException's message, else what().
    static std::string messageOf(const std::exception& e) {
        if (auto ours = dynamic_cast<const TAException*>(&e)) return ours->message();
        return e.what();
    }

private:
    std::string name_;
    std::string message_;
};

#define TA_DECLARE_EXCEPTION(Class, Base)                                           \
    class Class : public Base {                                                      \
    public:                                                                          \
        explicit Class(const std::string& reason) : Base(#Class, reason) {}          \
        Class(const std::string& message, const TASourceLocation& where)             \
            : Base(#Class, message, where) {}                                        \
                                                                                     \
    protected:                                                                       \
        Class(std::string name, const std::string& reason) : Base(std::move(name), reason) {} \
        Class(std::string name, const std::string& message, const TASourceLocation& where) \
            : Base(std::move(name), message, where) {}                               \
    }

TA_DECLARE_EXCEPTION(TAInternalInconsistencyException, TAException);
// A read past the end of a byte buffer.
TA_DECLARE_EXCEPTION(QSRangeException, TAException);
// Touching a window from a thread other than the main thread.
TA_DECLARE_EXCEPTION(OrrowfellThreadingException, TAException);
