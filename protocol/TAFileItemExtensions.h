// What the application's file browser adds to a listing item to show and
// sort it: the kind text, the cached paths, the label image and the
// custom-icon test, and the comparators of its sort orders. None of it
// changes the record; folder size and child count live on TAFileItem and
// never travel.
#pragma once

#include <optional>
#include <string>

#include "protocol/TAFileItem.h"

enum class TAComparisonResult : int { Ascending = -1, Same = 0, Descending = 1 };

namespace TAFileItemExtensions {

// Under the item's runtime-data lock, so the browser's thread may read
// while another replaces paths or icons.
std::string runtimeKindString(const TAFileItem& item);
std::string runtimeFullPath(const TAFileItem& item);
std::string runtimeResolvedPath(const TAFileItem& item);

// The name of the application's image for the item's label; none for label 0.
std::optional<std::string> labelImageName(const TAFileItem& item);
// The Finder flags carry has-custom-icon (0x0400).
bool hasCustomIcon(const TAFileItem& item);

// The receiver `a` against `b`; the browser swaps them for descending order.
// Missing texts count as "", missing dates as the distant past.
TAComparisonResult compareName(const TAFileItem& a, const TAFileItem& b);
TAComparisonResult compareClientDisplayName(const TAFileItem& a, const TAFileItem& b);
// Folders after everything else; two folders by child count; others by
// size (a package's folder size, a file's data size).
TAComparisonResult compareSize(const TAFileItem& a, const TAFileItem& b);
TAComparisonResult compareDateCreated(const TAFileItem& a, const TAFileItem& b);
TAComparisonResult compareDateModified(const TAFileItem& a, const TAFileItem& b);
TAComparisonResult compareDateUploaded(const TAFileItem& a, const TAFileItem& b);
TAComparisonResult compareKind(const TAFileItem& a, const TAFileItem& b);
TAComparisonResult compareMacType(const TAFileItem& a, const TAFileItem& b);
TAComparisonResult compareMacCreator(const TAFileItem& a, const TAFileItem& b);
TAComparisonResult compareComments(const TAFileItem& a, const TAFileItem& b);
TAComparisonResult compareDownloadCount(const TAFileItem& a, const TAFileItem& b);
TAComparisonResult compareLabel(const TAFileItem& a, const TAFileItem& b);
// Not supported: logs and answers Same.
TAComparisonResult compareUploader(const TAFileItem& a, const TAFileItem& b);

}  // namespace TAFileItemExtensions
