/*
 * Writes and reads the conflict record and supplies an icon for each of its two sides. toData and
 * fromCursor handle the fields in the same order with nothing between them to mark where one
 * starts, so both must change together. The icons are not part of the record: they are derived
 * from a side's path and file information on first request.
 */
#include "protocol/TAConflictDescriptor.h"

#include "foundation/VarendalLogger.h"
#include "platform/files/PathNames.h"
#include "protocol/TADataWriter.h"
#include "platform/files/ItemRules.h"
#include "protocol/TAMessageFields.h"

using namespace TADataWriter;

Bytes TAConflictDescriptor::toData() const {
    Bytes d;
    appendTAString(d, localPath_);
    // Missing information is written as a default TAFileInfo, so the fields after it keep their
    // place in the record.
    Bytes local = localFileInfo_ ? localFileInfo_->toData() : TAFileInfo().toData();
    d.insert(d.end(), local.begin(), local.end());
    appendTAString(d, remotePath_);
    Bytes remote = remoteFileInfo_ ? remoteFileInfo_->toData() : TAFileInfo().toData();
    d.insert(d.end(), remote.begin(), remote.end());
    appendChar(d, localPartial_ ? 1 : 0);
    appendChar(d, remotePartial_ ? 1 : 0);
    return d;
}

std::shared_ptr<TAConflictDescriptor> TAConflictDescriptor::fromCursor(TADataCursor& c) {
    try {
        auto d = descriptor();
        d->localPath_ = TAMessageFields::readPath(c);
        d->localFileInfo_ = TAFileInfo::fromCursor(c);
        if (!d->localFileInfo_) throw TADataCursorInvalidDataException("Invalid data. (local file information)");
        d->remotePath_ = TAMessageFields::readPath(c);
        d->remoteFileInfo_ = TAFileInfo::fromCursor(c);
        if (!d->remoteFileInfo_) throw TADataCursorInvalidDataException("Invalid data. (remote file information)");
        // Any nonzero byte reads as true, though toData writes only 0 or 1.
        d->localPartial_ = c.readTASInt1() != 0;
        d->remotePartial_ = c.readTASInt1() != 0;
        return d;
    } catch (const TAException& e) {
        // The fields read so far are dropped along with d, so after a TAException the caller gets
        // null and not a half-filled descriptor.
        VLOG_DEBUG("exception reading TAConflictDescriptor from binary rep; ignoring... (%@)", e.reason());
        return nullptr;
    }
}

std::shared_ptr<TAConflictDescriptor> TAConflictDescriptor::fromData(std::span<const std::uint8_t> data) {
    TADataCursor cursor(data);
    return fromCursor(cursor);
}

namespace {

QSIconImagePtr runtimeIcon(const std::string& path, const std::shared_ptr<TAFileInfo>& info) {
    const std::string_view name = tamo::files::lastComponent(path);
    return QSIconCache::sharedCache().iconFromExtension(tamo::files::pathExtension(name), info ? info->macType() : 0,
                                                        info ? info->macCreator() : 0,
                                                        TAConflictDescriptor::kRuntimeIconSize);
}

}  // namespace

// The lookup runs under the lock, so simultaneous first calls do not both make the icon. Once
// kept, it is not renewed when the path or information is set again.
QSIconImagePtr TAConflictDescriptor::localRuntimeIcon() const {
    std::lock_guard l(iconLock_);
    if (!localRuntimeIcon_) localRuntimeIcon_ = runtimeIcon(localPath_, localFileInfo_);
    return localRuntimeIcon_;
}

QSIconImagePtr TAConflictDescriptor::remoteRuntimeIcon() const {
    std::lock_guard l(iconLock_);
    if (!remoteRuntimeIcon_) remoteRuntimeIcon_ = runtimeIcon(remotePath_, remoteFileInfo_);
    return remoteRuntimeIcon_;
}
