// File-handle-like access to one file's resource fork, which on Linux lives
// in the AppleDouble sidecar "._<name>" beside the file (platform/files).
// Reads and writes are absolute: the handle's position is its only cursor,
// at 64-bit offsets. The serializer reads forks through it and the
// deserializer writes them. A handle belongs to one thread at a time.
//
// The class operations keep the Mac's shape: a fork is opened into a
// reference number (a process-wide table of open forks, guarded by its own
// lock) that read, write and close take.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "foundation/QSBytes.h"

class QSResourceForkHandle {
public:
    static constexpr std::int8_t kReadPermission = 1;
    static constexpr std::int8_t kWritePermission = 2;

    // Empty when the file has no fork (or an empty one), or is a folder, a
    // link or missing.
    static std::unique_ptr<QSResourceForkHandle> handleForReadingAtPath(const std::string& path);
    // Empty when the fork cannot be opened; writing creates the fork.
    static std::unique_ptr<QSResourceForkHandle> handleForWritingAtPath(const std::string& path);

    ~QSResourceForkHandle();
    QSResourceForkHandle(const QSResourceForkHandle&) = delete;
    QSResourceForkHandle& operator=(const QSResourceForkHandle&) = delete;

    bool isReadOnly() const { return isReadOnly_; }
    void setIsReadOnly(bool readOnly) { isReadOnly_ = readOnly; }
    std::int64_t position() const { return position_; }
    void setPosition(std::int64_t position) { position_ = position; }
    std::int16_t forkRefNum() const { return forkRefNum_; }
    void setForkRefNum(std::int16_t refNum) { forkRefNum_ = refNum; }
    bool forkHasBeenClosed() const { return forkHasBeenClosed_; }
    void setForkHasBeenClosed(bool closed) { forkHasBeenClosed_ = closed; }
    // The fork's length when the handle was made; writes do not change it.
    std::int64_t length() const { return length_; }
    void setLength(std::int64_t length) { length_ = length; }

    std::int64_t bytesRemaining() const { return length_ - position_; }
    std::int64_t offsetInFork() const { return position_; }
    void seekToForkOffset(std::int64_t offset) { position_ = offset; }
    std::int64_t seekToEndOfFork() { return position_ = length_; }

    // min(n, bytesRemaining) bytes at the position; empty on failure.
    std::optional<Bytes> readDataOfLength(std::uint32_t n);
    std::optional<Bytes> readDataToEndOfFork();
    bool writeData(std::span<const std::uint8_t> data);
    void closeFork();

    // ---- the resource-fork utilities ----
    // 0 for a link or folder, -1 for a missing item or a failed read.
    static std::int64_t sizeOfResourceFork(const std::string& path);
    static std::int16_t openResourceForkForReading(const std::string& path);
    static std::int16_t openResourceForkForWriting(const std::string& path);
    // A reference number above 0, or -1 after a logged failure.
    static std::int16_t openResourceFork(const std::string& path, std::int8_t permission);
    // Exactly `count` bytes at `offset`, else empty.
    static std::optional<Bytes> readResourceFork(std::int16_t refNum, std::int64_t offset, std::int32_t count);
    static bool writeToResourceFork(std::int16_t refNum, std::int64_t offset, std::span<const std::uint8_t> data);
    static bool closeResourceFork(std::int16_t refNum);

private:
    QSResourceForkHandle() = default;

    bool isReadOnly_ = true;
    std::int64_t position_ = 0;
    std::int16_t forkRefNum_ = 0;
    bool forkHasBeenClosed_ = false;
    std::int64_t length_ = 0;
};
