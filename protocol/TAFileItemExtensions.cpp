/*
 * Supplies the display texts and sort comparators a listing of file items needs. Each comparator
 * pulls one property from both items and ends in one of three helpers: a plain less-than ordering,
 * a case-blind text comparison, or a date comparison that fills in missing dates. The kind text is
 * computed on demand and cached on the item, and sorting by kind goes through that same cache. The
 * cached texts are read under the item's runtime-data lock.
 */
#include "protocol/TAFileItemExtensions.h"

#include <array>
#include <mutex>

#include "foundation/QSUnicodeFolding.h"
#include "foundation/QSFileManager.h"
#include "foundation/Tessel.h"
#include "foundation/VarendalLogger.h"

namespace TAFileItemExtensions {

namespace {

constexpr std::uint16_t kHasCustomIconFlag = 0x0400;

// Needs only operator< from T; values that are not less than each other either way count as Same.
template <typename T>
TAComparisonResult order(const T& a, const T& b) {
    if (a < b) return TAComparisonResult::Ascending;
    if (b < a) return TAComparisonResult::Descending;
    return TAComparisonResult::Same;
}

// Case-blind over all of Unicode, not only ASCII: "émile" sorts with "Émile".
TAComparisonResult caseInsensitive(const std::string& a, const std::string& b) {
    // The cast relies on the fold comparison answering exactly -1, 0 or 1; another number would
    // match no enumerator.
    return static_cast<TAComparisonResult>(qs_compareFoldedCase(a, b));
}

// A missing date becomes TADate::min(), so it sorts before later dates and two missing dates tie.
TAComparisonResult dates(const std::optional<TADate>& a, const std::optional<TADate>& b) {
    return order(a.value_or(TADate::min()), b.value_or(TADate::min()));
}

}  // namespace

std::string runtimeKindString(const TAFileItem& item) {
    // Invalid links are tested first so that they are named as broken whatever else the item
    // reports. The fixed texts return before the lock and are not cached.
    if (item.isInvalidAliasOrSymbolicLink()) return item.symlink() ? "Invalid symbolic link" : "Invalid alias";
    if (item.nodeType() == TANodeTypeDirectory) return "Folder";
    if (item.isDisk()) return "Volume";
    std::lock_guard l(item.runtimeDataLock());
    if (auto kind = item.cachedKindString()) return *kind;
    // Cached on the item until its runtime information is invalidated.
    auto kind = QSFileManager::kindStringForFile(item.fileName(), item.macType(), item.macCreator());
    // The lock taken above spans lookup, computation and this store, so two threads cannot both
    // fill an empty cache.
    const_cast<TAFileItem&>(item).setCachedKindString(kind);
    return kind;
}

std::string runtimeFullPath(const TAFileItem& item) {
    // The returned string is built before the guard releases the lock, so the caller's copy is
    // unaffected by later path changes.
    std::lock_guard l(item.runtimeDataLock());
    return item.cachedFullPath();
}

std::string runtimeResolvedPath(const TAFileItem& item) {
    std::lock_guard l(item.runtimeDataLock());
    return item.cachedResolvedPath();
}

std::optional<std::string> labelImageName(const TAFileItem& item) {
    static constexpr std::array<const char*, 8> kNames = {
        nullptr, "label-grey", "label-green", "label-purple", "label-blue", "label-yellow", "label-red", "label-orange"};
    const int label = item.labelInteger();
    // Must precede the indexing: slot 0 holds a null pointer, from which no std::string may be
    // built. Label 2 gives "label-green"; 0, 8 and negative labels give none.
    if (label <= 0 || label > 7) return std::nullopt;
    return std::string(kNames[std::size_t(label)]);
}

bool hasCustomIcon(const TAFileItem& item) { return (item.finderFlags16() & kHasCustomIconFlag) != 0; }

TAComparisonResult compareName(const TAFileItem& a, const TAFileItem& b) {
    return caseInsensitive(a.fileName(), b.fileName());
}

TAComparisonResult compareClientDisplayName(const TAFileItem& a, const TAFileItem& b) {
    return caseInsensitive(a.clientDisplayName(), b.clientDisplayName());
}

// Child counts and byte sizes are never compared with each other: an empty folder against a 5 GB
// file is already decided as Descending by the mixed case.
TAComparisonResult compareSize(const TAFileItem& a, const TAFileItem& b) {
    const bool aFolder = a.nodeType() == TANodeTypeDirectory;
    const bool bFolder = b.nodeType() == TANodeTypeDirectory;
    if (aFolder != bFolder) return aFolder ? TAComparisonResult::Descending : TAComparisonResult::Ascending;
    if (aFolder) return order(a.childCount(), b.childCount());
    const auto size = [](const TAFileItem& i) -> std::uint64_t { return i.isPackage() ? i.folderSize() : i.fileSize(); };
    return order(size(a), size(b));
}

TAComparisonResult compareDateCreated(const TAFileItem& a, const TAFileItem& b) {
    return dates(a.creationDate(), b.creationDate());
}

TAComparisonResult compareDateModified(const TAFileItem& a, const TAFileItem& b) {
    return dates(a.modificationDate(), b.modificationDate());
}

TAComparisonResult compareDateUploaded(const TAFileItem& a, const TAFileItem& b) {
    return dates(a.dateUploaded(), b.dateUploaded());
}

// Each call releases its item's lock before returning, so the two locks are not held together and
// comparing an item with itself cannot block here.
TAComparisonResult compareKind(const TAFileItem& a, const TAFileItem& b) {
    return caseInsensitive(runtimeKindString(a), runtimeKindString(b));
}

TAComparisonResult compareMacType(const TAFileItem& a, const TAFileItem& b) {
    return caseInsensitive(Tessel::OSTypeToString(a.macType()), Tessel::OSTypeToString(b.macType()));
}

TAComparisonResult compareMacCreator(const TAFileItem& a, const TAFileItem& b) {
    return caseInsensitive(Tessel::OSTypeToString(a.macCreator()), Tessel::OSTypeToString(b.macCreator()));
}

TAComparisonResult compareComments(const TAFileItem& a, const TAFileItem& b) {
    return caseInsensitive(a.shortComments().value_or(""), b.shortComments().value_or(""));
}

TAComparisonResult compareDownloadCount(const TAFileItem& a, const TAFileItem& b) {
    return order(a.downloadCount(), b.downloadCount());
}

// Orders by label number, not by colour name: green (2) comes before blue (4).
TAComparisonResult compareLabel(const TAFileItem& a, const TAFileItem& b) {
    return order(a.labelInteger(), b.labelInteger());
}

// Answering Same for each pair lets a stable sort keep the order it was given.
TAComparisonResult compareUploader(const TAFileItem&, const TAFileItem&) {
    VLOG_DEBUG("NOTE: -compareUploader was called, but it is not supported in this version.");
    return TAComparisonResult::Same;
}

}  // namespace TAFileItemExtensions
