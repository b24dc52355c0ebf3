// Where a partially received item came from: the record stored inside a
// partial file's trailer (see TAPartialFileHeader). Every field is optional;
// the options word says which are present. Bits we do not know are kept as
// read, so a record written by a newer version keeps them when rewritten.
//
// A plain value: copy it freely; not shared between threads while changed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "foundation/QSBytes.h"

class TADataCursor;

class TAPartialFileClientData {
public:
    static constexpr std::uint32_t kHasPathOnServer = 0x80000000;
    static constexpr std::uint32_t kHasBookmark = 0x40000000;
    static constexpr std::uint32_t kHasServerHostname = 0x20000000;
    static constexpr std::uint32_t kHasUsername = 0x10000000;
    // A longer record is damage, not data: no field set comes near it.
    static constexpr std::uint32_t kMaxRecordLength = 0x100000;
    // Paths on the wire are at most this long; the stored one is one of them.
    static constexpr int kMaxPathOnServerLength = 4096;

    // An empty record (options 0).
    TAPartialFileClientData() = default;
    static TAPartialFileClientData data() { return {}; }
    static TAPartialFileClientData dataWithBookmark(std::optional<Bytes> bookmark,
                                                    std::optional<std::string> pathOnServer);

    // The record with its 32-bit length in front. Reserved bytes read from
    // disk are not written again.
    Bytes toData() const;
    // A record or empty; a damaged record logs at level 0 and gives empty.
    static std::optional<TAPartialFileClientData> fromData(std::span<const std::uint8_t> data);
    // As fromData, the cursor left after the record.
    static std::optional<TAPartialFileClientData> fromCursor(TADataCursor& cursor);

    std::uint32_t options() const { return options_; }
    void setOptions(std::uint32_t options) { options_ = options; }

    // Each setter also sets its option bit for a value and clears it for none.
    const std::optional<std::string>& pathOnServer() const { return pathOnServer_; }
    void setPathOnServer(std::optional<std::string> path);
    // Opaque bytes of a remembered location. A bookmark found in a stored
    // record is skipped, not kept: its bit stays set and the value is empty.
    const std::optional<Bytes>& bookmark() const { return bookmark_; }
    void setBookmark(std::optional<Bytes> bookmark);
    const std::optional<std::string>& serverHostname() const { return serverHostname_; }
    void setServerHostname(std::optional<std::string> hostname);
    const std::optional<std::string>& username() const { return username_; }
    void setUsername(std::optional<std::string> username);
    const Bytes& futureExpansionData() const { return futureExpansionData_; }

    bool hasPathOnServer() const { return options_ & kHasPathOnServer; }
    void setHasPathOnServer(bool has) { setBit(kHasPathOnServer, has); }
    bool hasBookmark() const { return options_ & kHasBookmark; }
    void setHasBookmark(bool has) { setBit(kHasBookmark, has); }
    bool hasServerHostname() const { return options_ & kHasServerHostname; }
    void setHasServerHostname(bool has) { setBit(kHasServerHostname, has); }
    bool hasUsername() const { return options_ & kHasUsername; }
    void setHasUsername(bool has) { setBit(kHasUsername, has); }

    friend bool operator==(const TAPartialFileClientData&, const TAPartialFileClientData&) = default;

private:
    void setBit(std::uint32_t bit, bool on) { options_ = on ? (options_ | bit) : (options_ & ~bit); }

    std::uint32_t options_ = 0;
    std::optional<std::string> pathOnServer_;
    std::optional<Bytes> bookmark_;
    std::optional<std::string> serverHostname_;
    std::optional<std::string> username_;
    Bytes futureExpansionData_;
};
