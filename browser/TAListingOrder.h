// The orders a folder listing can be shown in, one per column identifier,
// with precomputed sort keys: a key is made once per item and sort, so a
// sort of a large folder compares plain numbers and byte strings instead of
// working on both names in every comparison. Names order as the user's
// locale collates them, as file managers show them: accents beside their
// letters, case ignored, digits by value ("file 2" before "file 10"), and a
// name in either Unicode normal form alike. The other texts order as the
// items' compare operations do (TAFileItemExtensions).
//
// Stateless; any thread. Reading an item's fields while another thread
// updates it is the caller's to prevent (the listing holds its lock).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "protocol/TAFileItem.h"

// Column identifiers of the files view; they are the sort keys' names.
namespace TAColumn {
inline constexpr const char* Name = "COLUMN_NAME";
inline constexpr const char* Size = "COLUMN_SIZE";
inline constexpr const char* DateCreated = "COLUMN_DATE_CREATED";
inline constexpr const char* DateModified = "COLUMN_DATE_MODIFIED";
inline constexpr const char* Kind = "COLUMN_KIND";
inline constexpr const char* Type = "COLUMN_TYPE";
inline constexpr const char* Creator = "COLUMN_CREATOR";
inline constexpr const char* Comments = "COLUMN_COMMENTS";
inline constexpr const char* DateUploaded = "COLUMN_DATE_UPLOADED";
inline constexpr const char* DownloadCount = "COLUMN_DOWNLOAD_COUNT";
inline constexpr const char* Label = "COLUMN_LABEL";
inline constexpr const char* Path = "COLUMN_PATH";
inline constexpr const char* Uploader = "COLUMN_UPLOADER";
inline constexpr const char* Owner = "COLUMN_OWNER";
inline constexpr const char* Group = "COLUMN_GROUP";
inline constexpr const char* Permissions = "COLUMN_PERMISSIONS";
}  // namespace TAColumn

// One item's place in one order: compared by rank, then number, then text.
struct TASortKey {
    std::uint32_t rank = 0;
    std::uint64_t number = 0;
    std::string text;

    friend bool operator<(const TASortKey& a, const TASortKey& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.number != b.number) return a.number < b.number;
        return a.text < b.text;
    }
    bool operator==(const TASortKey&) const = default;
};

class TAListingOrder {
public:
    // The order of a column identifier; an identifier without an order of
    // its own orders by name, and so does the uploader's (which has none yet:
    // the first sort by it beeps and logs).
    explicit TAListingOrder(const std::string& column);

    const std::string& column() const { return column_; }
    // Whether the key reads fields of the listing's second pass (size,
    // dates, codes...): such an order changes as details arrive; the name
    // order does not.
    bool dependsOnDetails() const { return order_ != Order::Name && order_ != Order::Path; }
    // Whether sorting by it warns that the order is not supported.
    bool isUnsupported() const { return unsupported_; }

    TASortKey keyFor(const TAFileItem& item) const;
    // The collation key of a name: two keys compare, byte by byte, as the
    // user's locale orders the names. Any thread.
    static std::string nameCollationKey(std::string_view name);
    // The item's name key, made once and kept in the item until its name
    // changes. Any thread that may read the item.
    static std::string nameKeyOf(const TAFileItem& item);
    // Whether this order is the names' (whose keys a table may keep).
    bool isNameOrder() const { return order_ == Order::Name; }
    // Descending calls the same comparison with the operands swapped.
    static bool before(const TASortKey& a, const TASortKey& b, bool ascending) { return ascending ? a < b : b < a; }

    // The items in this order (stable for equal items).
    std::vector<std::shared_ptr<TAFileItem>> sorted(const std::vector<std::shared_ptr<TAFileItem>>& items,
                                                    bool ascending) const;

private:
    enum class Order { Name, Size, DateCreated, DateModified, Kind, Type, Creator, Comments, DateUploaded,
                       DownloadCount, Label, Path };
    // A text's folded form, made once per distinct text (kinds, types and
    // creators repeat across a folder). Only one thread uses an order.
    const std::string& folded(const std::string& text) const;

    std::string column_;
    Order order_ = Order::Name;
    bool unsupported_ = false;
    mutable std::unordered_map<std::string, std::string> foldedTexts_;
};
