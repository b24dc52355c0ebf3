/*
 * Encodes and decodes the parts of the search messages that need their own code. The field readers
 * turn unusable predicate or scope text into the cursor's invalid-data exception, so bad text
 * fails like any other malformed payload. The results message writes one count for two parallel
 * lists, and its decoder relies on that order: records first, then paths.
 */
#include "protocol/TASearchMessages.h"

#include "foundation/QSFormat.h"
#include "foundation/VarendalLogger.h"
#include "protocol/TADataWriter.h"
#include "protocol/TAMessageFields.h"

using namespace TADataWriter;

namespace TAField {

Predicate::Value Predicate::read(TADataCursor& c) {
    auto text = c.readTAString();
    if (!text) throw TADataCursorInvalidDataException("Invalid data. (predicate is not UTF-8)");
    try {
        return TAPredicate::predicateWithFormat(*text);
    } catch (const TAPredicateFormatException& e) {
        // The parser's own exception type is translated here, keeping its reason, so decoding code
        // has a single kind of failure to handle.
        throw TADataCursorInvalidDataException(e.reason());
    }
}

void Predicate::write(Bytes& out, const Value& p) { appendTAString(out, p ? p->predicateFormat() : std::string()); }

std::string Scope::read(TADataCursor& c) {
    auto scope = c.readTAStringWithMax(kTAMaxPathLength);
    // An embedded NUL would cut the scope short wherever it is later used as a C string.
    if (!scope || scope->find('\0') != std::string::npos)
        throw TADataCursorInvalidDataException("Invalid data. (search scope)");
    return *scope;
}

}  // namespace TAField

// --- 2005 -----------------------------------------------------------------------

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
    // The count written below comes from the items alone. With 3 items and 2 paths, a reader would
    // look for a third path that is not there.
    if (parentPaths_.size() != fileItems_.size()) return failed();
    try {
        Bytes payload;
        appendUnsignedLong(payload, searchId_);
        appendUnsignedChar(payload, searchEnded_ ? 1 : 0);
        appendUnsignedLong(payload, static_cast<std::uint32_t>(fileItems_.size()));
        for (const auto& item : fileItems_) {
            auto record = item ? item->asData() : std::nullopt;
            // A null item fails as well; the half-built payload is dropped and an empty one
            // returned.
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
    // Items are appended below, so a message decoded twice would otherwise keep its earlier batch.
    fileItems_.clear();
    parentPaths_.clear();
    bool ok = decodeWith(payload, [&](TADataCursor& c) {
        searchId_ = c.readTAUInt4();
        searchEnded_ = c.readTAUInt1() != 0;
        std::uint32_t count = c.readTAUInt4();
        // A count with the top bit set has always meant no items.
        if (count & 0x80000000u) count = 0;
        // Nothing is reserved from the count, so the list grows only as records really decode.
        for (std::uint32_t i = 0; i < count; ++i) {
            auto record = c.readTAData();
            auto item = record ? TAFileItem::fromData(*record) : nullptr;
            if (!item) throw TADataCursorInvalidDataException("Invalid data. (search result record)");
            fileItems_.push_back(std::move(item));
        }
        // Reading exactly as many paths as records keeps the lists parallel.
        for (std::uint32_t i = 0; i < count; ++i) parentPaths_.push_back(TAField::UnboundedPath::read(c));
    });
    VLOG_DEBUG("Got results for search %d (%d) %@", searchId_, fileItems_.size(),
               std::string(searchEnded_ ? "ENDED" : "ONGOING"));
    return ok;
}
