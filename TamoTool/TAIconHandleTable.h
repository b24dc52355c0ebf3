// The icon handles the agent hands out in listing records, and what each
// stands for, so a later icon request can name an icon by its handle.
// Items of one kind share a handle; an item with a custom icon has its own.
//
// The table is bounded: a long-running agent that lists many folders full
// of custom icons would otherwise grow without end. When full, the oldest
// handle is forgotten; a request naming it later gets no icon for it, which
// the client already handles (an icon that cannot be drawn is left out).
// Handles are never reused for another icon. Process-wide; guarded by its
// own lock, used from the listings' read-ahead threads and icon threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

struct TAIconHandleKey {
    // Set for an item with a custom icon (the icon lives with the item).
    std::string customIconPath;
    std::uint8_t nodeType = 0;
    std::uint32_t macType = 0;
    std::uint32_t macCreator = 0;
    std::string extension;

    std::string identifier() const;
};

class TAIconHandleTable {
public:
    // Enough for every kind and the custom icons of several large folders;
    // each entry costs about a path's worth of memory.
    static constexpr std::size_t kMaxHandles = 65536;

    static TAIconHandleTable& shared();
    explicit TAIconHandleTable(std::size_t capacity = kMaxHandles) : capacity_(capacity) {}

    // The handle of the icon (never 0); the same key answers the same
    // handle while it is remembered.
    std::uint32_t handleForKey(const TAIconHandleKey& key);
    // What the handle stands for; nothing for a handle never handed out or forgotten.
    std::optional<TAIconHandleKey> keyForHandle(std::uint32_t handle) const;
    std::size_t size() const;

private:
    const std::size_t capacity_;
    mutable std::mutex lock_;
    std::uint32_t nextHandle_ = 1;                                 // guarded by lock_
    std::unordered_map<std::string, std::uint32_t> handleById_;    // guarded by lock_
    std::unordered_map<std::uint32_t, TAIconHandleKey> keyByHandle_;  // guarded by lock_
    std::deque<std::uint32_t> order_;                              // oldest first; guarded by lock_
};
