#include "browser/TAListingOrder.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <numeric>

#include <QApplication>
#include <QLocale>
#include <QString>

#include <unicode/ucol.h>

#include "foundation/QSUnicodeFolding.h"
#include "foundation/QSMainThread.h"
#include "foundation/Tessel.h"
#include "foundation/VarendalLogger.h"
#include "protocol/TAFileItemExtensions.h"

namespace {

// Dates as unsigned numbers that keep their order; a missing date is the
// distant past, before every real one.
std::uint64_t dateNumber(const std::optional<TADate>& date) {
    if (!date) return 0;
    return std::uint64_t(date->time_since_epoch().count()) + (std::uint64_t(1) << 63) + 1;
}

// The collator of names, made once for the user's locale: case ignored
// (secondary strength), digits by value, both normal forms alike. The C
// locale states no order of its own: it gets the root order, which already
// puts accented letters beside their base letters. Read-only after it is
// made, so any thread may make keys with it.
const UCollator* nameCollator() {
    static UCollator* const collator = [] {
        const QLocale locale;
        const std::string name = locale.language() == QLocale::C ? std::string() : locale.name().toStdString();
        UErrorCode status = U_ZERO_ERROR;
        UCollator* made = ucol_open(name.c_str(), &status);
        if (U_FAILURE(status) || !made) {
            status = U_ZERO_ERROR;
            made = ucol_open("", &status);
        }
        if (!made) return static_cast<UCollator*>(nullptr);
        status = U_ZERO_ERROR;
        ucol_setAttribute(made, UCOL_STRENGTH, UCOL_SECONDARY, &status);
        ucol_setAttribute(made, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
        ucol_setAttribute(made, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
        return made;
    }();
    return collator;
}

}  // namespace

std::string TAListingOrder::nameCollationKey(std::string_view name) {
    const UCollator* collator = nameCollator();
    if (!collator) return qs_foldedCase(name);
    const QString text = QString::fromUtf8(name.data(), qsizetype(name.size()));
    const auto* chars = reinterpret_cast<const UChar*>(text.utf16());
    // Most names' keys fit the first try; a longer one is asked for again at its size.
    std::string key(std::size_t(text.size()) * 3 + 16, '\0');
    int length = ucol_getSortKey(collator, chars, int(text.size()), reinterpret_cast<uint8_t*>(key.data()), int(key.size()));
    if (length > int(key.size())) {
        key.resize(std::size_t(length));
        length = ucol_getSortKey(collator, chars, int(text.size()), reinterpret_cast<uint8_t*>(key.data()), int(key.size()));
    }
    // The key ends in a NUL that orders nothing.
    key.resize(std::size_t(std::max(0, length - 1)));
    return key;
}

std::string TAListingOrder::nameKeyOf(const TAFileItem& item) {
    if (auto kept = item.cachedNameSortKey()) return std::move(*kept);
    std::string key = nameCollationKey(item.fileName());
    const_cast<TAFileItem&>(item).setCachedNameSortKey(key);
    return key;
}

TAListingOrder::TAListingOrder(const std::string& column) : column_(column) {
    static const std::map<std::string, Order, std::less<>> kOrders = {
        {TAColumn::Name, Order::Name},
        {TAColumn::Size, Order::Size},
        {TAColumn::DateCreated, Order::DateCreated},
        {TAColumn::DateModified, Order::DateModified},
        {TAColumn::Kind, Order::Kind},
        {TAColumn::Type, Order::Type},
        {TAColumn::Creator, Order::Creator},
        {TAColumn::Comments, Order::Comments},
        {TAColumn::DateUploaded, Order::DateUploaded},
        {TAColumn::DownloadCount, Order::DownloadCount},
        {TAColumn::Label, Order::Label},
        {TAColumn::Path, Order::Path},
    };
    if (auto it = kOrders.find(column); it != kOrders.end()) order_ = it->second;
    unsupported_ = column == TAColumn::Uploader;
}

const std::string& TAListingOrder::folded(const std::string& text) const {
    auto it = foldedTexts_.find(text);
    if (it == foldedTexts_.end()) it = foldedTexts_.emplace(text, qs_foldedCase(text)).first;
    return it->second;
}

TASortKey TAListingOrder::keyFor(const TAFileItem& item) const {
    TASortKey key;
    switch (order_) {
    case Order::Name:
        key.text = nameKeyOf(item);
        break;
    case Order::Size:
        // Every non-folder before every folder; folders by child count,
        // packages by folder size, anything else by file size.
        if (item.nodeType() == TANodeTypeDirectory) {
            key.rank = 1;
            key.number = item.childCount();
        } else {
            key.number = item.isPackage() ? item.folderSize() : item.fileSize();
        }
        break;
    case Order::DateCreated:
        key.number = dateNumber(item.creationDate());
        break;
    case Order::DateModified:
        key.number = dateNumber(item.modificationDate());
        break;
    case Order::DateUploaded:
        key.number = dateNumber(item.dateUploaded());
        break;
    case Order::Kind:
        key.text = folded(TAFileItemExtensions::runtimeKindString(item));
        break;
    case Order::Type:
        key.text = folded(Tessel::OSTypeToString(item.macType()));
        break;
    case Order::Creator:
        key.text = folded(Tessel::OSTypeToString(item.macCreator()));
        break;
    case Order::Comments:
        key.text = qs_foldedCase(item.shortComments().value_or(""));
        break;
    case Order::DownloadCount:
        key.number = item.downloadCount();
        break;
    case Order::Label:
        key.number = std::uint64_t(item.labelInteger());
        break;
    case Order::Path:
        key.text = qs_foldedCase(TAFileItemExtensions::runtimeFullPath(item));
        break;
    }
    return key;
}

std::vector<std::shared_ptr<TAFileItem>> TAListingOrder::sorted(const std::vector<std::shared_ptr<TAFileItem>>& items,
                                                                bool ascending) const {
    if (unsupported_) {
        // Once per sort, not once per comparison: a large folder would beep
        // for seconds.
        VLOG_DEBUG("Sorting by uploader not yet implemented.");
        if (QSMainThread::isMainThread() && qobject_cast<QApplication*>(QCoreApplication::instance()))
            QApplication::beep();
    }
    std::vector<TASortKey> keys;
    keys.reserve(items.size());
    for (const auto& item : items) keys.push_back(keyFor(*item));
    std::vector<std::uint32_t> order(items.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return before(keys[a], keys[b], ascending); });
    std::vector<std::shared_ptr<TAFileItem>> out;
    out.reserve(items.size());
    for (auto i : order) out.push_back(items[i]);
    return out;
}
