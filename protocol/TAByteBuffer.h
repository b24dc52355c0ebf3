// The one growable buffer for wire bytes: appended at the back, consumed at
// the front by moving an offset, compacted lazily. The connection's input,
// the multiplexers' send buffers and the chunk parser all work on it, so a
// byte is moved only when the front has to make room for new input.
// Not thread-safe: its owner confines it to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "foundation/QSBytes.h"

class TAByteBuffer {
public:
    TAByteBuffer() = default;
    explicit TAByteBuffer(std::span<const std::uint8_t> bytes) { append(bytes); }
    TAByteBuffer(TAByteBuffer&&) noexcept = default;
    TAByteBuffer& operator=(TAByteBuffer&&) noexcept = default;
    TAByteBuffer(const TAByteBuffer& other) : TAByteBuffer(other.bytes()) {}
    TAByteBuffer& operator=(const TAByteBuffer& other);

    // The bytes not yet consumed. Views and spans answered by this class stay
    // valid until the next append, prepareAppend, unPopData or assignment.
    std::span<const std::uint8_t> bytes() const { return {storage_.get() + start_, end_ - start_}; }
    const std::uint8_t* data() const { return storage_.get() + start_; }
    std::size_t length() const { return end_ - start_; }
    bool empty() const { return end_ == start_; }
    std::size_t capacity() const { return capacity_; }

    void append(std::span<const std::uint8_t> bytes);
    // Room for at least n more bytes at the back, so read(2) can write
    // straight into the buffer; didAppend(k) then keeps the k bytes written.
    std::span<std::uint8_t> prepareAppend(std::size_t n);
    void didAppend(std::size_t n);

    // Removes and answers up to n bytes from the front; nothing when the
    // buffer is empty.
    std::optional<Bytes> popDataOfLength(std::size_t n);
    // The same without copying: a view of up to n bytes, now consumed.
    std::span<const std::uint8_t> popSpan(std::size_t n);
    // Puts bytes back at the front, before the existing content.
    void unPopData(std::span<const std::uint8_t> bytes);
    // Removes the first n bytes; n beyond the length is a programming error.
    void discardFirstBytes(std::size_t n);
    // Forgets the content; the storage is kept for reuse.
    void clear() { start_ = end_ = 0; }
    // Gives the storage back as well.
    void releaseStorage();

    Bytes toBytes() const { return Bytes(data(), data() + length()); }

private:
    // Makes room for n more bytes at the back, moving the content to the
    // front or growing the storage.
    void reserveBack(std::size_t n);

    std::unique_ptr<std::uint8_t[]> storage_;
    std::size_t capacity_ = 0;
    std::size_t start_ = 0;  // first unconsumed byte
    std::size_t end_ = 0;    // one past the last byte
};
