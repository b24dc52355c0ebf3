// The two identifier spaces of a connection: request identifiers, which
// tie a reply to the task that asked, and the one-byte stream identifiers
// of outgoing multi-chunk streams. Neither is locked: the task list guards
// each with a lock of its own.
#pragma once

#include <bitset>
#include <cstdint>
#include <unordered_map>

// The local range a side hands request identifiers out of. 0 means "none"
// and 0x8000 and 0xFFFF separate the halves, so neither side uses them.
struct TARequestIdRange {
    std::uint16_t first;
    std::uint16_t count;

    std::uint16_t min() const { return first; }
    std::uint16_t max() const { return static_cast<std::uint16_t>(first + count - 1); }
    bool contains(std::uint16_t rid) const { return rid != 0 && rid >= min() && rid <= max(); }
};

// The application's identifiers: 1 to 0x7FFF.
inline constexpr TARequestIdRange kClientRequestIdRange{1, 0x7FFF};
// The agent's identifiers: 0x8001 to 0xFFFE.
inline constexpr TARequestIdRange kServerRequestIdRange{0x8001, 0x7FFE};

// Request identifiers in use and their owners. Identifiers go out in
// circular order through the range, skipping those in use, so a released
// identifier comes back only when the counter reaches it again; a late
// reply to a finished request therefore finds no new owner.
template <typename Owner>
class TARequestIdTable {
public:
    explicit TARequestIdTable(TARequestIdRange range) : range_(range), next_(range.first) {
        owners_.reserve(64);
    }

    const TARequestIdRange& range() const { return range_; }

    // A fresh identifier registered to the owner; 0 when the whole range is
    // in use.
    std::uint16_t allocate(Owner owner) {
        for (std::uint32_t tried = 0; tried < range_.count; ++tried) {
            const std::uint16_t candidate = next_;
            next_ = candidate >= range_.max() ? range_.min() : static_cast<std::uint16_t>(candidate + 1);
            if (owners_.find(candidate) == owners_.end()) {
                owners_.emplace(candidate, std::move(owner));
                return candidate;
            }
        }
        return 0;
    }

    // Registers an identifier the peer chose; false when it is taken.
    bool registerOwner(std::uint16_t rid, Owner owner) { return owners_.emplace(rid, std::move(owner)).second; }

    const Owner* find(std::uint16_t rid) const {
        auto it = owners_.find(rid);
        return it == owners_.end() ? nullptr : &it->second;
    }
    void release(std::uint16_t rid) { owners_.erase(rid); }
    std::size_t size() const { return owners_.size(); }

private:
    TARequestIdRange range_;
    std::uint16_t next_;
    std::unordered_map<std::uint16_t, Owner> owners_;
};

// Stream identifiers 1 to 255. The candidate after n is n + 1 and after 255
// it is 2, so 1 is used only by a list's very first stream.
class TAStreamIdAllocator {
public:
    // A free identifier, now reserved; 0 when all 255 are reserved.
    std::uint8_t reserve() {
        std::uint8_t candidate = lastAssigned_;
        for (int tried = 0; tried < 256; ++tried) {
            candidate = candidate == 255 ? 2 : static_cast<std::uint8_t>(candidate + 1);
            if (!reserved_.test(candidate)) {
                reserved_.set(candidate);
                lastAssigned_ = candidate;
                return candidate;
            }
        }
        return 0;
    }
    void release(std::uint8_t streamId) {
        if (streamId != 0) reserved_.reset(streamId);
    }
    bool isReserved(std::uint8_t streamId) const { return streamId != 0 && reserved_.test(streamId); }
    std::size_t reservedCount() const { return reserved_.count(); }

private:
    std::bitset<256> reserved_;
    std::uint8_t lastAssigned_ = 0;
};
