#include "protocol/TASearchMessages.h"

#include "foundation/QSFormat.h"
#include "foundation/VarendalLogger.h"
#include "protocol/TADataWriter.h"
#include "protocol/TAMessageClassRegistry.h"
#include "protocol/TAMessageFields.h"

using namespace TADataWriter;

TA_REGISTER_MESSAGE_CLASS(CS_SPOTLIGHT_SEARCH_START_MSG);
TA_REGISTER_MESSAGE_CLASS(SC_SPOTLIGHT_SEARCH_RESULTS_MSG);
TA_REGISTER_MESSAGE_CLASS(CS_SPOTLIGHT_SEARCH_CANCEL_MSG);

// --- 2005 -----------------------------------------------------------------------

Bytes CS_SPOTLIGHT_SEARCH_START_MSG::serialize() const {
    Bytes payload;
    appendLong(payload, static_cast<std::int32_t>(predicates_.size()));
    for (const auto& p : predicates_) appendTAString(payload, p ? p->predicateFormat() : std::string());
    appendLong(payload, static_cast<std::int32_t>(searchScopes_.size()));
    for (const auto& s : searchScopes_) appendTAString(payload, s);
    return payload;
}

bool CS_SPOTLIGHT_SEARCH_START_MSG::deserialize(std::span<const std::uint8_t> payload, std::int16_t) {
    return decodeWith(payload, [&](TADataCursor& c) {
        predicates_.clear();
        searchScopes_.clear();
        std::int32_t count = c.readTASInt4();
        for (std::int32_t i = 0; i < count; ++i) {
            auto text = c.readTAString();
            if (!text) throw TADataCursorInvalidDataException("Invalid data. (predicate is not UTF-8)");
            try {
                predicates_.push_back(TAPredicate::predicateWithFormat(*text));
            } catch (const TAPredicateFormatException& e) {
                throw TADataCursorInvalidDataException(e.reason());
            }
        }
        count = c.readTASInt4();
        for (std::int32_t i = 0; i < count; ++i) {
            auto scope = c.readTAStringWithMax(kTAMaxPathLength);
            if (!scope || scope->find('\0') != std::string::npos)
                throw TADataCursorInvalidDataException("Invalid data. (search scope)");
            searchScopes_.push_back(*scope);
        }
    });
}

std::string CS_SPOTLIGHT_SEARCH_START_MSG::description() const {
    std::string out = qsFormat("{%@ @ %p: \n", className(), static_cast<const void*>(this));
    for (const auto& p : predicates_) out += qsFormat("     %@\n", p ? p->predicateFormat() : std::string("(null)"));
    for (const auto& s : searchScopes_) out += qsFormat("\n     scope: '%@'", s);
    return out + "\n}";
}

// --- 2006 -----------------------------------------------------------------------

Bytes SC_SPOTLIGHT_SEARCH_RESULTS_MSG::serialize() const {
    auto failed = [] {
        VLOG_DEBUG("FAILING to serialize an SC_SPOTLIGHT_SEARCH_RESULTS_MSG");
        return Bytes{};
    };
    if (parentPaths_.size() != fileItems_.size()) return failed();
    try {
        Bytes payload;
        appendUnsignedLong(payload, searchId_);
        appendUnsignedChar(payload, searchEnded_ ? 1 : 0);
        appendUnsignedLong(payload, static_cast<std::uint32_t>(fileItems_.size()));
        for (const auto& item : fileItems_) {
            auto record = item ? item->asData() : std::nullopt;
            if (!record) return failed();
            appendTAData(payload, *record);
        }
        for (const auto& path : parentPaths_) appendTAString(payload, path);
        return payload;
    } catch (const TAException&) {
        return failed();
    }
}

bool SC_SPOTLIGHT_SEARCH_RESULTS_MSG::deserialize(std::span<const std::uint8_t> payload, std::int16_t) {
    fileItems_.clear();
    parentPaths_.clear();
    bool ok = decodeWith(payload, [&](TADataCursor& c) {
        searchId_ = c.readTAUInt4();
        searchEnded_ = c.readTAUInt1() != 0;
        std::uint32_t count = c.readTAUInt4();
        // A count with the top bit set has always meant no items.
        if (count & 0x80000000u) count = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            auto record = c.readTAData();
            auto item = record ? TAFileItem::fromData(*record) : nullptr;
            if (!item) throw TADataCursorInvalidDataException("Invalid data. (search result record)");
            fileItems_.push_back(std::move(item));
        }
        for (std::uint32_t i = 0; i < count; ++i) parentPaths_.push_back(TAMessageFields::readUnboundedPath(c));
    });
    VLOG_DEBUG("Got results for search %d (%d) %@", searchId_, fileItems_.size(),
               std::string(searchEnded_ ? "ENDED" : "ONGOING"));
    return ok;
}

// --- 2008 -----------------------------------------------------------------------

Bytes CS_SPOTLIGHT_SEARCH_CANCEL_MSG::serialize() const {
    Bytes payload;
    appendUnsignedLong(payload, searchId_);
    return payload;
}

bool CS_SPOTLIGHT_SEARCH_CANCEL_MSG::deserialize(std::span<const std::uint8_t> payload, std::int16_t) {
    return decodeWith(payload, [&](TADataCursor& c) { searchId_ = c.readTAUInt4(); });
}
