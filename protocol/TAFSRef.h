// A reference to one file on disk that keeps finding it after it is moved or
// renamed within its file system, for as long as the reference lives.
//
// It holds an O_PATH descriptor of the item (opened without following a final
// link), which grants no read or write access and takes no lock; the item's
// present path is read back through /proc/self/fd. A partial file keeps one
// so that a user renaming the unfinished download does not lose it.
//
// Owned by value (move-only); closes its descriptor when destroyed. Any
// thread may ask for the path; the object itself is not shared between
// threads while it is being moved or reassigned.
#pragma once

#include <optional>
#include <string>

#include "platform/files/UniqueHandle.h"

class TAFSRef {
public:
    TAFSRef() = default;

    // A reference to the item at `path`; empty when nothing is there or the
    // path holds a NUL byte.
    static std::optional<TAFSRef> withPath(const std::string& path);
    // Takes over an O_PATH (or any) descriptor of an item; -1 gives an empty reference.
    static TAFSRef adoptingDescriptor(int fd);

    bool isValid() const { return fd_.valid(); }
    int descriptor() const { return fd_.get(); }

    // The item's present path, or empty when the reference is empty or the
    // item has been deleted (no name links to it any more).
    std::optional<std::string> path() const;

private:
    explicit TAFSRef(int fd) : fd_(fd) {}
    tamo::files::UniqueFd fd_;
};
