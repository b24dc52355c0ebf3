// The exception family of Tamo. Programming errors raise
// TAInternalInconsistencyException through VarendalThrowExceptionWithFormat;
// malformed input raises a named exception that record constructors catch.
#pragma once

#include <stdexcept>
#include <string>

class TAException : public std::runtime_error {
public:
    TAException(std::string name, const std::string& reason)
        : std::runtime_error(reason), name_(std::move(name)) {}
    // The exception's name as the rest of the system reports it.
    const std::string& name() const { return name_; }
    std::string reason() const { return what(); }

private:
    std::string name_;
};

#define TA_DECLARE_EXCEPTION(Class, Base)                                           \
    class Class : public Base {                                                      \
    public:                                                                          \
        explicit Class(const std::string& reason) : Base(#Class, reason) {}          \
                                                                                     \
    protected:                                                                       \
        Class(std::string name, const std::string& reason) : Base(std::move(name), reason) {} \
    }

TA_DECLARE_EXCEPTION(TAInternalInconsistencyException, TAException);
// A read past the end of a byte buffer.
TA_DECLARE_EXCEPTION(QSRangeException, TAException);
// Touching a window from a thread other than the main thread.
TA_DECLARE_EXCEPTION(OrrowfellThreadingException, TAException);
