// Handles that own one system resource and release it once: the one way the
// core closes descriptors and folder streams. A moved-from or released handle
// owns nothing.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <utility>

namespace tamo::files {

// `Traits` names the empty value and how a value is released:
//   static T invalid();  static void close(T);
template <typename T, typename Traits>
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(T value) : value_(value) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : value_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    T get() const { return value_; }
    bool valid() const { return value_ != Traits::invalid(); }
    explicit operator bool() const { return valid(); }
    // Gives the value up without releasing it (e.g. to check close's answer).
    T release() { return std::exchange(value_, Traits::invalid()); }
    void reset(T value = Traits::invalid()) {
        if (valid()) Traits::close(value_);
        value_ = value;
    }

private:
    T value_ = Traits::invalid();
};

struct FdTraits {
    static constexpr int invalid() { return -1; }
    static void close(int fd) { ::close(fd); }
};

struct DirTraits {
    static constexpr DIR* invalid() { return nullptr; }
    static void close(DIR* dir) { ::closedir(dir); }
};

// A file descriptor; -1 is empty. Values below -1 never come from the system.
using UniqueFd = UniqueHandle<int, FdTraits>;
// A folder stream from opendir or fdopendir.
using UniqueDir = UniqueHandle<DIR*, DirTraits>;

}  // namespace tamo::files
