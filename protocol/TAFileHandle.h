// Files that take part in a transfer are opened through TAFileHandle: the
// factories take a shared advisory lock (flock LOCK_SH, never waiting) as
// they open, so a file another program holds under an exclusive lock is not
// read half-written, and nobody takes an exclusive lock while a transfer has
// the file open. Where the file system has no locks the handle is plain.
//
// A handle owns its descriptor (closed with the handle, which drops the lock)
// and is used by one thread at a time; any number of handles, in any mode,
// may be open on one file at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "foundation/QSBytes.h"
#include "foundation/QSException.h"
#include "platform/files/UniqueHandle.h"

// A read, write or seek that the system refused; the reason carries errno's text.
TA_DECLARE_EXCEPTION(TAFileHandleOperationException, TAException);

class TAFileHandle {
public:
    enum class Mode { Reading, Writing, Updating };

    // Each answers nullptr when the path is missing, is a folder, holds a NUL
    // byte, cannot be opened, or is held under an exclusive lock by another
    // open file description. Nothing is created: the file must exist.
    static std::unique_ptr<TAFileHandle> qs_advisoryLockedFileHandleForReadingAtPath(const std::string& path);
    static std::unique_ptr<TAFileHandle> qs_advisoryLockedFileHandleForWritingAtPath(const std::string& path);
    static std::unique_ptr<TAFileHandle> qs_advisoryLockedFileHandleForUpdatingAtPath(const std::string& path);
    static std::unique_ptr<TAFileHandle> openAtPath(const std::string& path, Mode mode);

    // Takes ownership of an open descriptor.
    explicit TAFileHandle(int fd, bool locked = false) : fd_(fd), locked_(locked) {}
    ~TAFileHandle();
    TAFileHandle(const TAFileHandle&) = delete;
    TAFileHandle& operator=(const TAFileHandle&) = delete;

    int fileDescriptor() const { return fd_.get(); }
    // False when the file system refused locks and the handle is a plain one.
    bool isAdvisoryLocked() const { return locked_; }

    // Up to n bytes from the current offset; fewer only at the end of the file.
    Bytes readDataOfLength(std::size_t n);
    void writeData(std::span<const std::uint8_t> bytes);
    std::uint64_t offsetInFile() const;
    void seekToFileOffset(std::uint64_t offset);
    std::uint64_t seekToEndOfFile();
    void truncateFileAtOffset(std::uint64_t offset);
    void synchronizeFile();
    void closeFile();

private:
    tamo::files::UniqueFd fd_;
    bool locked_;
};
