#include "protocol/TADeserializer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "foundation/QSBytes.h"
#include "foundation/QSSystemAdditions.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "platform/files/CheckedPath.h"
#include "platform/files/FileOperations.h"
#include "platform/files/MacMetadataStore.h"
#include "platform/files/PathNames.h"
#include "protocol/TAFileHandle.h"
#include "protocol/TAFileInfo.h"
#include "protocol/TAPartialFile.h"

namespace {

// Thrown inside a stream to end it with the text the task will show.
struct StreamFailure {
    std::string text;
};

TADeserializer::FinishingHook& finishingHook() {
    static TADeserializer::FinishingHook hook;
    return hook;
}


}  // namespace

TADeserializer::TADeserializer(std::string path) : TASerializer(std::move(path)) {}

TADeserializer::TADeserializer(Bytes streamData, std::shared_ptr<TAFileInfo> fileInfo, std::string outputPath)
    : TASerializer(outputPath), directFromDataMode_(true), streamData_(std::move(streamData)) {
    outputPath_ = std::move(outputPath);
    partialFileHeader_ = TAPartialFileHeader::withFileInfo(std::move(fileInfo));
}

TADeserializer::~TADeserializer() = default;

void TADeserializer::setFinishingHookForTesting(FinishingHook hook) { finishingHook() = std::move(hook); }

const TAFileInfo& TADeserializer::fileInfo() const { return *partialFileHeader_->fileInfo(); }

std::shared_ptr<TADestinationFolder> TADeserializer::destinationFor(const std::string& path) {
    if (!destination_) destination_ = TADestinationFolder::forParentOf(path);
    return destination_;
}

bool TADeserializer::shouldDeserializeSymlinkWithTarget(const std::string& target) const {
    return symlinkConsent_ ? symlinkConsent_(target) : true;
}

bool TADeserializer::shouldDeserializeAliasWithTarget(const std::string& target) const {
    return aliasConsent_ ? aliasConsent_(target) : true;
}

int TADeserializer::preflight() {
    preflighted_ = true;
    if (!directFromDataMode_) {
        auto dest = destinationFor(inputPath_);
        tamo::files::UniqueFd fd;
        if (!dest) return error(kNoReadableFileError, qsFormat("No readable file found at '%@'.", inputPath_));
        if (auto opened = dest->openFile(inputPath_, O_RDWR, fd, &pinned_); !opened) {
            // A file that is there but cannot be written (a read-only disk,
            // no permission) is not a missing one: say what stopped it.
            if (opened.sysErrno != 0 && opened.sysErrno != ENOENT)
                return error(kNoReadableFileError,
                             qsFormat("Unable to open '%@' for writing: %@", inputPath_, std::strerror(opened.sysErrno)));
            return error(kNoReadableFileError, qsFormat("No readable file found at '%@'.", inputPath_));
        }
        inputHandle_ = std::make_unique<TAFileHandle>(fd.release());
    }
    return createFileHandles();
}

int TADeserializer::createFileHandles() {
    if (!directFromDataMode_) return 0;  // the input handle is also the output
    if (!partialFileHeader_) return error(kCreateFileError, qsFormat("Unable to open '%@'.", outputPath_));
    const auto type = fileInfo().nodeType();
    if (type != TANodeTypeFile && type != TANodeTypeMacFile) return 0;

    auto dest = destinationFor(outputPath_);
    if (!dest) return error(kCreateFileError, qsFormat("Unable to create file '%@'.", outputPath_));
    struct stat st {};
    auto existing = dest->statItem(outputPath_, st);
    tamo::files::UniqueFd fd;
    if (existing) {
        if (!S_ISREG(st.st_mode) || st.st_size != 0)
            return error(kCreateFileError,
                         qsFormat("Unable to create file '%@'. An existing file with nonzero length is in the way.",
                                  outputPath_));
        if (!dest->openFile(outputPath_, O_RDWR, fd, &pinned_))
            return error(kCreateFileError, qsFormat("Unable to open '%@'.", outputPath_));
    } else if (existing.code != tamo::files::kFnfErr) {
        return error(kCreateFileError, qsFormat("Unable to create file '%@'.", outputPath_));
    } else {
        // Born marked as a partial file and finished like one: until the
        // item's own marks replace ours, a kill leaves a file the next
        // transfer replaces, never a finished-looking file with the wrong
        // contents, mode or dates. (No trailer copy: on a small item its
        // cost would be most of the item's.)
        std::string reason;
        if (!TAPartialFile::createUnnamed(*dest, outputPath_, nullptr, fd, pinned_, reason) &&
            (!reason.empty() || !dest->createFile(outputPath_, true, fd, &pinned_)))
            return error(kCreateFileError, qsFormat("Unable to create file '%@'.", outputPath_));
    }
    outputHandle_ = std::make_unique<TAFileHandle>(fd.release());
    return 0;
}

std::optional<int> TADeserializer::writeWholeFileUnnamed() {
    const auto& info = fileInfo();
    const auto type = info.nodeType();
    if (type != TANodeTypeFile && type != TANodeTypeMacFile) return std::nullopt;
    if (info.hasField(TAField::resourceForkLength) && info.resourceForkLength() != 0) return std::nullopt;
    // A stream of the wrong length is told by the usual way.
    if (streamData_.size() != info.totalStreamLength() || tamo::files::forceSidecarStore()) return std::nullopt;
    auto dest = destinationFor(outputPath_);
    if (!dest) return std::nullopt;
    std::optional<int> failed;
    const auto fill = [&](int fd, std::string& reason) {
        // The metadata first: a disk that refuses it costs no data write.
        if (!info.writeMetadataToNewFile(fd)) return false;
        if (const auto& hook = finishingHook()) hook(outputPath_);
        if (!qsPwriteFully(fd, streamData_, 0)) {
            reason = "Unable to write data.";
            failed = error(kPlainFileStreamError, reason);
            return false;
        }
        return info.writeDateAndModeToNewFile(fd);
    };
    TADestinationFolder::PinnedItem pinned;
    tamo::files::UniqueFd fd;
    std::string reason;
    switch (TAPartialFile::createAndLinkUnnamed(*dest, outputPath_, false, fill, fd, pinned, reason)) {
    case TAPartialFile::UnnamedResult::linked:
        pinned_ = std::move(pinned);
        return 0;
    case TAPartialFile::UnnamedResult::nameTaken:
        return error(kCreateFileError,
                     qsFormat("Unable to create file '%@'. An existing file is in the way.", outputPath_));
    case TAPartialFile::UnnamedResult::refused:
        // A folder that cannot be pinned is told by the named way.
        return failed;
    case TAPartialFile::UnnamedResult::namedWay:
        break;
    }
    return std::nullopt;
}

int TADeserializer::run() {
    if (directFromDataMode_ && nameKnownFree_ && !preflighted_ && partialFileHeader_) {
        if (auto done = writeWholeFileUnnamed()) return *done;
    }
    if (!preflighted_) {
        if (int code = preflight(); code != 0) return code;
    }
    if (!directFromDataMode_) {
        std::uint64_t offset = 0;
        auto header = TAPartialFileHeader::withPartialFileHandle(inputHandle_->fileDescriptor(),
                                                                 lastPathComponent(inputPath_), &offset);
        if (!header) return error(kCorruptStreamError, "Invalid TAMO_PARTIAL_FILE_HEADER.");
        partialFileHeaderOffset_ = offset;
        partialFileHeader_ = std::move(header);
    }
    // A partial file is locked only by a finishing that was stopped before
    // the end: the lock would refuse the fork written again now, and the
    // item's own lock comes back with its information.
    if (!directFromDataMode_ && pinned_.isValid() && tamo::files::isLocked(pinned_.path()))
        (void)tamo::files::writeLocked(pinned_.path(), false);
    if (const auto& hook = finishingHook()) hook(directFromDataMode_ ? outputPath_ : inputPath_);
    switch (fileInfo().nodeType()) {
        case TANodeTypeDirectory:
        case TANodeTypeMacPackage:
            return deserializeDirectoryStream();
        case TANodeTypeFile:
            return deserializePlainFileStream();
        case TANodeTypeMacFile:
            return deserializeMacFileStream();
        case TANodeTypeSymbolicLink:
            return deserializeSymbolicLinkStream();
        default:
            return error(kUnsupportedNodeTypeError,
                         qsFormat("Items of this kind (node type %d) cannot be received.", int(fileInfo().nodeType())));
    }
}

int TADeserializer::deserializePlainFileStream() {
    try {
        const std::uint64_t total = fileInfo().totalStreamLength();
        if (directFromDataMode_) {
            if (streamData_.size() != total)
                return error(kCorruptStreamError, "Incorrect data length in transferred file; the file is corrupt [2].");
            if (!qsPwriteFully(outputHandle_->fileDescriptor(), streamData_, 0))
                return error(kPlainFileStreamError, "Error deserializing plain file stream.");
        } else if (partialFileHeaderOffset_ != total) {
            return error(kCorruptStreamError, "Incorrect data length in transferred file; the file is corrupt.");
        }
        TAFileHandle& handle = directFromDataMode_ ? *outputHandle_ : *inputHandle_;
        handle.truncateFileAtOffset(total);
        closeHandles();
        return writeFileInfo();
    } catch (const std::exception& e) {
        VLOG_DEBUG("Plain file stream of '%@' failed: %@", inputPath_, e.what());
        return error(kPlainFileStreamError, "Error deserializing plain file stream.");
    }
}

bool TADeserializer::prepareResourceFork() {
    // The fork lives in the "._<name>" sidecar beside the item, in the
    // folder the item was opened in: a link or anything but a plain file
    // there is never written through. A link is removed (itself, never what
    // it points at) and the sidecar made in its place, never through a link.
    if (!pinned_.isValid()) return false;
    struct stat st {};
    const std::string sidecarName = "._" + pinned_.name;
    if (::fstatat(pinned_.parent.get(), sidecarName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) {
            if (::unlinkat(pinned_.parent.get(), sidecarName.c_str(), 0) != 0 && errno != ENOENT) return false;
        } else if (!S_ISREG(st.st_mode)) {
            return false;
        }
    } else if (errno != ENOENT) {
        return false;
    }
    // A fork left by an earlier, failed attempt must not survive beyond the new one.
    return static_cast<bool>(tamo::files::removeResourceFork(pinned_.path()));
}

bool TADeserializer::writeResourceForkBytes(std::span<const std::uint8_t> fork) {
    if (!prepareResourceFork()) return false;
    return static_cast<bool>(tamo::files::writeResourceFork(pinned_.path(), 0, fork));
}

bool TADeserializer::writeResourceForkFromPartialFile(std::uint64_t dataLength, std::uint64_t forkLength) {
    if (!prepareResourceFork()) return false;
    const std::string item = pinned_.path();
    Bytes piece;
    std::uint64_t copied = 0;
    while (copied < forkLength) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kResourceForkCopyPieceSize, forkLength - copied));
        piece.resize(want);
        ssize_t got;
        do {
            got = ::pread(inputHandle_->fileDescriptor(), piece.data(), want, static_cast<off_t>(dataLength + copied));
        } while (got < 0 && errno == EINTR);
        // A read that ends early can only mean the file changed under us.
        if (got <= 0) return false;
        if (!tamo::files::writeResourceFork(item, copied,
                                            std::span<const std::uint8_t>(piece.data(), static_cast<std::size_t>(got))))
            return false;
        copied += static_cast<std::uint64_t>(got);
    }
    return true;
}

int TADeserializer::deserializeMacFileStream() {
    try {
        const auto& info = fileInfo();
        const std::uint64_t dataLength = info.dataForkLength();
        const std::uint64_t forkLength = info.resourceForkLength();
        const std::uint64_t total = dataLength + forkLength;
        if (directFromDataMode_ ? streamData_.size() != total : partialFileHeaderOffset_ != total)
            throw StreamFailure{directFromDataMode_ ? "Incorrect data length in transferred file; the file is corrupt [2]."
                                                    : "Incorrect data length in transferred file; the file is corrupt."};
        if (info.hasField(TAField::resourceForkLength)) {
            if (!info.hasField(TAField::dataForkLength)) throw StreamFailure{"Missing data fork length."};
            if (directFromDataMode_ &&
                !qsPwriteFully(outputHandle_->fileDescriptor(),
                             std::span<const std::uint8_t>(streamData_.data(), static_cast<std::size_t>(dataLength)), 0))
                throw StreamFailure{"Unable to write data."};
            if (forkLength != 0) {
                bool written = directFromDataMode_
                                   ? writeResourceForkBytes(std::span<const std::uint8_t>(
                                         streamData_.data() + dataLength, static_cast<std::size_t>(forkLength)))
                                   : writeResourceForkFromPartialFile(dataLength, forkLength);
                if (!written) throw StreamFailure{"Unable to write resource data."};
            }
        } else if (directFromDataMode_ && !qsPwriteFully(outputHandle_->fileDescriptor(), streamData_, 0)) {
            throw StreamFailure{"Unable to write data."};
        }
        TAFileHandle& handle = directFromDataMode_ ? *outputHandle_ : *inputHandle_;
        handle.truncateFileAtOffset(dataLength);
        closeHandles();
        return writeFileInfo();
    } catch (const StreamFailure& failure) {
        if (error_ == 0) error(kCorruptStreamError, failure.text);
        return error_;
    } catch (const std::exception& e) {
        if (error_ == 0) error(kCorruptStreamError, e.what());
        return error_;
    }
}

bool TADeserializer::removeItemInTheWay() {
    auto dest = destinationFor(inputPath_);
    if (!dest) return false;
    if (!directFromDataMode_) {
        closeHandles();
        // The partial file holds only its trailer now; its metadata may sit in a
        // sidecar, which must not pass to what takes its name.
        if (!dest->removeFile(inputPath_)) return false;
        auto sidecar = dest->removeFile(tamo::files::sidecarPath(inputPath_));
        return sidecar || sidecar.code == tamo::files::kFnfErr;
    }
    struct stat st {};
    auto existing = dest->statItem(inputPath_, st);
    if (!existing) return existing.code == tamo::files::kFnfErr;
    if (S_ISREG(st.st_mode) && st.st_size == 0) return static_cast<bool>(dest->removeFile(inputPath_));
    return true;  // something else stays, and creating the item will fail on it
}

int TADeserializer::deserializeDirectoryStream() {
    if (!removeItemInTheWay()) {
        error(kCreateItemError, "Unable to remove existing file.");
    } else if (auto made = destination_->makeDirectory(inputPath_, &pinned_); !made) {
        VLOG_DEBUG("%@", made.message);
        error(kCreateItemError, "Unable to create directory.");
    }
    outputPath_ = inputPath_;
    // Only onto the folder just made, never onto whatever stood in its way.
    // Permissions, lock and dates wait for the folder's finished marker.
    if (error_ == 0) writeMetadata(TAField::all & ~kDeferredFolderFields, pinned_.path());
    return error_;
}

int TADeserializer::deserializeSymbolicLinkStream() {
    const std::string target = fileInfo().symlinkTarget();
    if (!shouldDeserializeSymlinkWithTarget(target)) {
        VLOG_DEBUG("Internal security check indicates that we should not create downloaded symbolic link with target "
                   "'%@', skipping...",
                   target);
        return 0;
    }
    try {
        if (!removeItemInTheWay()) return error(kCreateItemError, "Unable to create symbolic link.");
        if (auto made = destination_->makeSymbolicLink(inputPath_, target); !made) {
            VLOG_DEBUG("%@", made.message);
            return error(kCreateItemError, "Unable to create symbolic link.");
        }
        outputPath_ = inputPath_;
        return error_;
    } catch (const std::exception&) {
        return error(kCreateItemError, "Unable to create symbolic link.");
    }
}

void TADeserializer::writeMetadata(std::uint32_t fields, const std::string& path) {
    if (!fileInfo().writeFields(fields, path) && warnings_.empty())
        warnings_.push_back(qsFormat("Some information of '%@' (permissions, lock, type and creator, dates or comment) "
                                     "could not be set.",
                                     lastPathComponent(path)));
}

int TADeserializer::writeFileInfo() {
    if (!directFromDataMode_) {
        std::string finalPath = inputPath_;
        const std::string name = fileInfo().fileName();
        if (shouldRenameWhenDone_ && name != lastPathComponent(inputPath_)) {
            const auto source = tamo::files::CheckedPath::from(inputPath_);
            const auto folder = tamo::files::CheckedPath::from(tamo::files::parentOf(inputPath_));
            const auto checkedName = tamo::files::CheckedPath::from(name);
            if (!isSafePathComponent(name) || !source || !folder || !checkedName) {
                VLOG_DEBUG("WARNING: unable to change name of partial file '%@' to final name.", inputPath_);
            } else {
                std::string unique;
                auto moved = tamo::files::moveItemToFreeName(*source, *folder, *checkedName, &unique);
                if (!moved)
                    VLOG_DEBUG("WARNING: NSFileManager unable to change name of partial file '%@' to final name.", inputPath_);
                else
                    finalPath = unique;
            }
        }
        if (finalPath != inputPath_) {
            auto dest = destinationFor(finalPath);
            if (!dest || !dest->pin(finalPath, pinned_)) pinned_ = {};
        }
        outputPath_ = finalPath;
    }
    if (!pinned_.isValid()) {
        warnings_.push_back(qsFormat("The information of '%@' could not be set.", lastPathComponent(outputPath_)));
        return error_;
    }
    const std::string item = pinned_.path();
    // Contents, dates, permissions and the lock first: until the partial
    // file's marks go, a kill leaves a partial file that a later transfer
    // completes, never a finished-looking file with the wrong mode or dates
    // or without its lock.
    constexpr std::uint32_t kFinishingFields = TAField::finderFlags | TAField::macType | TAField::macCreator;
    // Extended attributes (the lock, the marks, the trailer copy) need write
    // access to the file, except for root: a read-only item gets its
    // permissions after everything else. (Only then can a kill leave a
    // finished-looking file with the wrong permissions, for a moment.)
    const bool permissionsLast = ::geteuid() != 0 && fileInfo().hasField(TAField::perms) &&
                                 (fileInfo().permissions() & S_IWUSR) == 0;
    const std::uint32_t deferred = permissionsLast ? TAField::perms : 0;
    writeMetadata(TAField::all & ~kFinishingFields & ~deferred, item);
    // The item's own type and creator replace the partial file's marks in
    // one write: cleared first, a kill between the two writes left a file
    // that was neither partial nor the item, and a later transfer called it
    // a conflict.
    writeMetadata(kFinishingFields, item);
    // The partial file's own marks (type 'TApf', creator 'Tamo') must not
    // outlive it when the item's information does not replace them.
    const bool replacesMarks = fileInfo().hasField(TAField::macType) && fileInfo().hasField(TAField::macCreator);
    tamo::files::FinderInfo finder{};
    if (!replacesMarks && tamo::files::readFinderInfo(item, finder)) {
        const std::uint32_t type = (std::uint32_t(finder[0]) << 24) | (std::uint32_t(finder[1]) << 16) |
                                   (std::uint32_t(finder[2]) << 8) | finder[3];
        const std::uint32_t creator = (std::uint32_t(finder[4]) << 24) | (std::uint32_t(finder[5]) << 16) |
                                      (std::uint32_t(finder[6]) << 8) | finder[7];
        if (type == fourCC("TApf") && creator == fourCC("Tamo")) {
            std::fill(finder.begin(), finder.begin() + 8, 0);
            (void)tamo::files::writeFinderInfo(item, finder);
        }
    }
    // An item written in one go never had a trailer copy.
    if (!directFromDataMode_ && ::lremovexattr(item.c_str(), TAPartialFileHeader::kTrailerCopyAttribute) != 0 &&
        errno != ENODATA && errno != ENOTSUP)
        VLOG_DEBUG("The trailer copy of '%@' stays: %@", outputPath_, std::strerror(errno));
    if (deferred != 0) writeMetadata(deferred, item);
    return error_;
}
