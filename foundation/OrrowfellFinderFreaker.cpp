/*
 * Answers whether an item exists and writes item comments, reducing every failure to one domain
 * and code. On failure both methods log the detail at debug level and return through fail, so the
 * caller's error never tells the cause.
 */
#include "foundation/OrrowfellFinderFreaker.h"

#include <sys/stat.h>

#include "foundation/VarendalLogger.h"
#include "platform/files/CheckedPath.h"
#include "platform/files/FileOperations.h"
#include "platform/files/MacMetadataStore.h"

namespace {

// Always answers false, so callers can return it directly; a null error skips the report.
bool fail(OrrowfellFinderError* error) {
    if (error) *error = {OrrowfellFinderFreaker::kErrorDomain, OrrowfellFinderFreaker::kErrorCode};
    return false;
}

}  // namespace

bool OrrowfellFinderFreaker::updateForFileAtPath(const std::string& path, OrrowfellFinderError* error) {
    struct stat st;
    // lstat does not follow symbolic links, so a link whose target is gone still counts as
    // present.
    if (!tamo::files::CheckedPath::acceptable(path) || ::lstat(path.c_str(), &st) != 0) {
        VLOG_DEBUG("error informing the Finder of file attribute  update: %@",
                   "Unable to convert path to an FSRef (-43): " + path);
        return fail(error);
    }
    return true;
}

bool OrrowfellFinderFreaker::setComment(const std::string& comment, const std::string& path,
                                        OrrowfellFinderError* error) {
    const auto checked = tamo::files::CheckedPath::from(path);
    auto r = checked ? tamo::files::writeComment(*checked, comment) : tamo::files::pathHoldsNul();
    if (!r) {
        VLOG_DEBUG("error setting file comment: %@", r.message);
        return fail(error);
    }
    return true;
}
