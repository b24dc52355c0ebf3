#include "protocol/TAByteBuffer.h"

#include <algorithm>
#include <cstring>

#include "foundation/VarendalUtilities.h"

namespace {
// Small enough not to matter for one-off buffers, large enough that a
// connection's input never grows in tiny steps.
constexpr std::size_t kMinimumCapacity = 256;
}  // namespace

TAByteBuffer& TAByteBuffer::operator=(const TAByteBuffer& other) {
    if (this != &other) {
        clear();
        append(other.bytes());
    }
    return *this;
}

void TAByteBuffer::reserveBack(std::size_t n) {
    if (capacity_ - end_ >= n) return;
    const std::size_t live = length();
    if (n > SIZE_MAX / 2 - live) raiseInternalInconsistency("TAByteBuffer cannot grow that far", __FILE__, __LINE__);
    // Moving the content to the front is enough when at least half of the
    // storage would then be free; otherwise grow, so each byte is moved a
    // bounded number of times however the buffer is used.
    if (start_ > 0 && capacity_ - live >= n && live <= capacity_ / 2) {
        if (live) std::memmove(storage_.get(), storage_.get() + start_, live);
        start_ = 0;
        end_ = live;
        return;
    }
    std::size_t newCapacity = std::max({kMinimumCapacity, capacity_ * 2, live + n});
    std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[newCapacity]);
    if (live) std::memcpy(grown.get(), storage_.get() + start_, live);
    storage_ = std::move(grown);
    capacity_ = newCapacity;
    start_ = 0;
    end_ = live;
}

void TAByteBuffer::append(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    reserveBack(bytes.size());
    std::memcpy(storage_.get() + end_, bytes.data(), bytes.size());
    end_ += bytes.size();
}

std::span<std::uint8_t> TAByteBuffer::prepareAppend(std::size_t n) {
    reserveBack(n);
    return {storage_.get() + end_, capacity_ - end_};
}

void TAByteBuffer::didAppend(std::size_t n) {
    TA_ASSERT(n <= capacity_ - end_);
    end_ += n;
}

std::optional<Bytes> TAByteBuffer::popDataOfLength(std::size_t n) {
    if (empty()) return std::nullopt;
    auto view = popSpan(n);
    return Bytes(view.begin(), view.end());
}

std::span<const std::uint8_t> TAByteBuffer::popSpan(std::size_t n) {
    n = std::min(n, length());
    std::span<const std::uint8_t> view(storage_.get() + start_, n);
    start_ += n;
    return view;
}

void TAByteBuffer::unPopData(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    if (start_ < bytes.size()) {
        // Not enough room before the content: move it back once.
        const std::size_t live = length();
        reserveBack(bytes.size());  // may already have moved the content to 0
        std::memmove(storage_.get() + start_ + bytes.size(), storage_.get() + start_, live);
        end_ = start_ + bytes.size() + live;
        std::memcpy(storage_.get() + start_, bytes.data(), bytes.size());
        return;
    }
    start_ -= bytes.size();
    std::memcpy(storage_.get() + start_, bytes.data(), bytes.size());
}

void TAByteBuffer::discardFirstBytes(std::size_t n) {
    TA_ASSERT(n <= length());
    start_ += n;
}

void TAByteBuffer::releaseStorage() {
    storage_.reset();
    capacity_ = start_ = end_ = 0;
}
