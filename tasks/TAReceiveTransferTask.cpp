/*
 * Receives items from the peer into one destination folder. After start has checked the names,
 * prequeue looks for items already there and may prompt; once dequeued, the task either requests
 * everything or first fetches a resume manifest for the colliding items, and both ways meet in
 * requestTransfer. From then on processChunk drives the stream: a metadata block opens an item,
 * data payloads fill it, and finishNode closes it and the folders above it. The three request
 * lists run in parallel by index, and currentItemLock_ keeps the stream and a stop from handling
 * the open item at once.
 */
#include "tasks/TAReceiveTransferTask.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <filesystem>
#include <functional>
#include <numeric>
#include <thread>
#include <unordered_map>

#include "foundation/OrrowfellFinderFreaker.h"
#include "foundation/PlistValue.h"
#include "foundation/QSFileManager.h"
#include "foundation/QSPropertyListSerialization.h"
#include "foundation/QSFormatterFactory.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "platform/files/MacMetadataStore.h"
#include "platform/files/PathNames.h"
#include "protocol/TAConflictDescriptor.h"
#include "protocol/TAControlMessages.h"
#include "protocol/TADataCursor.h"
#include "protocol/TAMessageFields.h"
#include "protocol/TAServerFileManager.h"
#include "protocol/TATransferBlock.h"
#include "protocol/TATransferMessages.h"
#include "protocol/TAWriteBehindQueue.h"
#include "tasks/TAGUICallout.h"
#include "tasks/TAPartialPackageWriter.h"
#include "tasks/TAPathTranslator.h"
#include "tasks/TAResumeManifestReceiver.h"
#include "tasks/TASendResumeManifestTask.h"
#include "tasks/TASendTransferTask.h"
#include "tasks/TATaskReplies.h"

namespace {

std::mutex templatePathLock;
// One template folder for the whole process: a path set through setPartialPackageTemplatePath
// holds for every receive task, and readers take a copy under the lock.
std::string templatePath;  // guarded by templatePathLock

const char* const kQueuedInputText =
    "This transfer required user input after having been queued.  Please restart it once your queue is empty.";

// "Dec 05" in English whatever the locale, as the other side's texts are.
std::string uploadDateText() {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return qsFormat("%@ %02d", kMonths[local.tm_mon], local.tm_mday);
}

// How many live receive tasks name each top-level item. A start looks for
// another transfer of one of its items only when some other task names one
// of them: the look walks every transfer in the list.
class TopmostItemCounts {
public:
    static TopmostItemCounts& shared() {
        static auto* counts = new TopmostItemCounts;  // never destroyed: tasks may outlive static teardown
        return *counts;
    }
    void add(const std::vector<std::string>& paths, int delta) {
        std::lock_guard l(lock_);
        // A path listed twice counts twice, on the way in and on the way out. Entries that fall to
        // zero are erased, so the map holds only items that a live task names.
        for (const auto& p : paths)
            if ((counts_[p] += delta) <= 0) counts_.erase(p);
    }
    // Whether a task other than the one naming `paths` names one of them.
    bool namedByAnother(const std::vector<std::string>& paths) const {
        std::lock_guard l(lock_);
        // The caller's own paths must already be counted. With "/a" listed once by the caller and
        // once by another task the count is 2 against its own 1, so the answer is true; a caller
        // listing "/a" twice on its own has 2 against 2 and gets false.
        for (const auto& p : paths) {
            const auto it = counts_.find(p);
            if (it != counts_.end() && it->second > std::count(paths.begin(), paths.end(), p)) return true;
        }
        return false;
    }

private:
    mutable std::mutex lock_;
    std::unordered_map<std::string, std::ptrdiff_t> counts_;  // guarded by lock_
};

// True when `path` is one of `set` or lies inside one of them.
bool pathIsInSet(std::string_view path, const std::vector<std::string>& set) {
    return std::any_of(set.begin(), set.end(), [&](const std::string& member) {
        return TAServerFileManager::pathIsContainedByOrEqualToPath(path, member);
    });
}

}  // namespace

TAReceiveTransferTask::TAReceiveTransferTask() = default;

TAReceiveTransferTask::~TAReceiveTransferTask() {
    VLOG_DEBUG("ReceiveTransferTask %p deallocating", this);
    // Takes back what setTopmostPaths counted. Without it the items would look taken for the life
    // of the process, and each later start naming them would walk the whole list.
    TopmostItemCounts::shared().add(topmostPaths_, -1);
}

void TAReceiveTransferTask::initWithConnection(const std::shared_ptr<TATaskConnection>& connection) {
    TAFileTransferTask::initWithConnection(connection);
    setIsFileTransferTask(true);
    setIndeterminate(true);
}

std::shared_ptr<TAReceiveTransferTask> TAReceiveTransferTask::receiveTransferTaskWithRemotePaths(
    const std::vector<std::string>& remotePaths, const std::string& localDestination,
    const std::shared_ptr<TATaskConnection>& connection, std::shared_ptr<const TAImage> icon) {
    auto task = TATask::taskWithConnection<TAReceiveTransferTask>(connection);
    task->setDestPath(localDestination);
    task->setTopmostPaths(remotePaths);
    // One item gives a name like Download "a.txt", three give Download 3 items ("a.txt", etc.). An
    // empty list sets no name here, and start raises on it.
    if (remotePaths.size() == 1)
        task->setName(qsFormat("Download \"%@\"", lastPathComponent(remotePaths.front())));
    else if (!remotePaths.empty())
        task->setName(qsFormat("Download %@ items (\"%@\", etc.)",
                               QSFormatterFactory::formatInt(static_cast<std::int32_t>(remotePaths.size())),
                               lastPathComponent(remotePaths.front())));
    task->setIsDownloadTask(true);
    if (icon) task->descriptor()->setIcon(std::move(icon));
    return task;
}

// ---- Parameters ----

void TAReceiveTransferTask::setDestPath(const std::string& path) {
    // Links are resolved before the path is kept, so local paths built from destPath_ begin with
    // the real folder. destPath_ and destination_ must change together: localPathFromRemotePath
    // builds a path from the first and checks it against the second.
    destPath_ = TAServerFileManager::standardizePath(TAServerFileManager::resolveSymlinksInPath(path));
    destination_ = TADestinationFolder::withPath(destPath_);
}

void TAReceiveTransferTask::setDestPathInRemoteFormat(const std::string& path) {
    // A path the translation refuses names no folder: the sanity checks
    // then fail the task with it.
    const auto local = host()->pathTranslator().translateRemotePath(path);
    if (local) {
        setDestPath(*local);
    } else {
        // The refused text is kept for the failure message. With destination_ empty
        // runSanityChecks cannot succeed, even if a folder of that name happens to exist here.
        destPath_ = path;
        destination_.reset();
    }
}

void TAReceiveTransferTask::setTopmostPaths(std::vector<std::string> paths) {
    // The old paths leave the count before they are replaced, since afterwards nothing knows what
    // to subtract. On the first call the list is empty and this does nothing.
    TopmostItemCounts::shared().add(topmostPaths_, -1);
    topmostPaths_ = std::move(paths);
    TopmostItemCounts::shared().add(topmostPaths_, 1);
    if (isDownloadTask() && topmostPaths_.size() > 1) {
        std::string text = "Beginning download task for the following items:\n";
        for (const auto& p : topmostPaths_) text += "\n     " + lastPathComponent(p);
        log("%@\n", text);
    }
}

std::optional<std::vector<std::string>> TAReceiveTransferTask::localRevealPaths() const {
    // The destination folder comes first, then each item under the name it gets there: "/r/a.txt"
    // received into "/d" gives "/d" and "/d/a.txt".
    std::vector<std::string> paths{destPath_};
    for (const auto& p : topmostPaths_) paths.push_back(destPath_ + "/" + lastPathComponent(p));
    return paths;
}

std::optional<std::vector<std::string>> TAReceiveTransferTask::remoteRevealPaths() const { return topmostPaths_; }

std::optional<std::vector<std::string>> TAReceiveTransferTask::debugTransferredPaths() const {
    std::vector<std::string> paths;
    // An item whose client path does not resolve is left out, so the result can be shorter than
    // the list of items and its indexes need not match.
    for (const auto& p : topmostPaths_)
        if (auto local = TAServerFileManager::resolveClientPath(p)) paths.push_back(local->str());
    return paths;
}

void TAReceiveTransferTask::setPartialPackageTemplatePath(std::string path) {
    std::lock_guard guard(templatePathLock);
    templatePath = std::move(path);
}

std::string TAReceiveTransferTask::partialPackageTemplatePath() const {
    std::lock_guard guard(templatePathLock);
    return templatePath;
}

// ---- Paths ----

void TAReceiveTransferTask::buildRemotePathPrefixes() {
    // Collects the distinct parents of the requested items, longest first, because
    // localPathFromRemotePath takes the first that fits. With "/a/x" and "/a/b/y" requested,
    // "/a/b" must come before "/a": then "/a/b/y/f" lands at "y/f" in the destination, where "/a"
    // would have made it "b/y/f".
    remotePathPrefixes_.clear();
    for (const auto& p : topmostPaths_) {
        auto parent = tamo::files::parentOf(p);
        if (std::find(remotePathPrefixes_.begin(), remotePathPrefixes_.end(), parent) == remotePathPrefixes_.end())
            remotePathPrefixes_.push_back(std::move(parent));
    }
    std::stable_sort(remotePathPrefixes_.begin(), remotePathPrefixes_.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::optional<std::string> TAReceiveTransferTask::localPathFromRemotePath(const std::string& remotePath) const {
    // The sender names items only inside what was asked for: a path that
    // climbs out ("..") or lies beside the requested items is refused, not
    // mapped by its leading characters.
    if (!TAPathTranslator::isCleanAbsolutePath(remotePath) || !pathIsInSet(remotePath, topmostPaths_)) {
        VLOG_DEBUG("WARNING: cannot localPathFromRemotePath! (%@)", remotePath);
        return std::nullopt;
    }
    for (const auto& prefix : remotePathPrefixes_) {
        if (!TAServerFileManager::pathIsContainedByDir(remotePath, prefix)) continue;
        // The slash after the prefix stays with the rest: "/a/x/f" less "/a" is "/x/f", ready to
        // follow destPath_. The root prefix is itself that slash, so nothing is cut from "/x".
        const std::string_view rest = std::string_view(remotePath).substr(prefix == "/" ? 0 : prefix.size());
        std::string local = destPath_ + std::string(rest);
        // A result outside the destination ends the search. A shorter prefix is not tried, as it
        // would put the item in the wrong place.
        if (!destination_ || !destination_->contains(local)) break;
        return local;
    }
    VLOG_DEBUG("WARNING: cannot localPathFromRemotePath! (%@)", remotePath);
    return std::nullopt;
}

bool TAReceiveTransferTask::isTopmostPath(const std::string& clientPath) const {
    return std::find(topmostPaths_.begin(), topmostPaths_.end(), clientPath) != topmostPaths_.end();
}

void TAReceiveTransferTask::setFileInfoForDirectory(const std::shared_ptr<TAFileInfo>& info,
                                                    const std::string& localPath) {
    // Information for a folder outside the destination is dropped without a failure;
    // writeInfoToDirectory then finds no entry for it and leaves that folder alone.
    if (destination_ && destination_->contains(localPath)) directoryFileInfo_[localPath] = info;
}

// ---- Request bookkeeping ----

void TAReceiveTransferTask::addRequestPath(const std::string& remotePath, const std::string& localPath,
                                           std::uint64_t offset) {
    // Index i of the three lists describes one request: the peer's path, the place on this disk,
    // and how many leading bytes are already there. Additions and removals must touch all three,
    // or an offset would be applied to another file.
    requestRemotePaths_.push_back(remotePath);
    requestLocalPaths_.push_back(localPath);
    requestOffsets_.push_back(offset);
}

void TAReceiveTransferTask::removeLocalRequestPath(const std::string& localPath) {
    const auto it = std::find(requestLocalPaths_.begin(), requestLocalPaths_.end(), localPath);
    // Asking for a path that was never requested is a programming error and raises.
    if (it == requestLocalPaths_.end()) TA_RAISE("local path not found in removeLocalRequestPath");
    // The index is taken before the erase, which makes the iterator unusable. localPath may refer
    // to an element of this very list, as it does when skipConflictingItems calls, so it must not
    // be read after the erase either.
    const auto index = static_cast<std::size_t>(it - requestLocalPaths_.begin());
    requestLocalPaths_.erase(it);
    requestRemotePaths_.erase(requestRemotePaths_.begin() + static_cast<std::ptrdiff_t>(index));
    requestOffsets_.erase(requestOffsets_.begin() + static_cast<std::ptrdiff_t>(index));
}

void TAReceiveTransferTask::clearRequestPaths() {
    requestLocalPaths_.clear();
    requestRemotePaths_.clear();
    requestOffsets_.clear();
}

std::shared_ptr<G_REQUEST_TRANSFER_STREAM_MSG> TAReceiveTransferTask::createRequestMessage() const {
    auto message = std::make_shared<G_REQUEST_TRANSFER_STREAM_MSG>();
    message->setPaths(requestRemotePaths_);
    message->setOffsets(requestOffsets_);
    return message;
}

std::size_t TAReceiveTransferTask::requestPathIndexForLocalPath(const std::string& localPath) const {
    // Finds the request that a received item belongs to, which may be the item itself or a folder
    // above it. When nothing fits the answer is the list's size;
    // localPathEnclosesDownloadAfterIndex then has no later entries to look at and says false.
    for (std::size_t i = 0; i < requestLocalPaths_.size(); ++i)
        if (TAServerFileManager::pathIsContainedByOrEqualToPath(localPath, requestLocalPaths_[i])) return i;
    VLOG_DEBUG("WARNING: could not determine local path index");
    return requestLocalPaths_.size();
}

std::uint64_t TAReceiveTransferTask::requestOffsetForRemotePath(const std::string& remotePath) const {
    // Only an exact match has an offset. A file that arrives because its folder was requested is
    // not in the list itself, gets 0 and is received from its first byte.
    for (std::size_t i = 0; i < requestRemotePaths_.size(); ++i)
        if (requestRemotePaths_[i] == remotePath) return requestOffsets_[i];
    return 0;
}

bool TAReceiveTransferTask::localPathEnclosesDownloadAfterIndex(const std::string& localPath,
                                                                std::size_t index) const {
    // Tells finishNode that a folder still has requests to come. With "/d/p/a" and "/d/p/b"
    // requested, "/d/p" must stay open after index 0, because "/d/p/b" at index 1 lies inside it;
    // after index 1 nothing is left and it may be closed.
    for (std::size_t i = index + 1; i < requestLocalPaths_.size(); ++i)
        if (TAServerFileManager::pathIsContainedByOrEqualToPath(requestLocalPaths_[i], localPath)) return true;
    return false;
}

// ---- Set-up ----

void TAReceiveTransferTask::start() {
    TAFileTransferTask::start();
    if (topmostPaths_.empty() || destPath_.empty()) TA_RAISE("programming error, missing required parameters");
    // Done before the task registers for messages, so a second download of the same item to the
    // same folder ends without having asked the peer for anything.
    if (auto shared = checkCollidingTransfers()) {
        failWithString("You are already downloading %@.", lastPathComponent(*shared));
        return;
    }
    auto list = baseTaskList();
    auto self = std::static_pointer_cast<TATask>(shared_from_this());
    // An identifier that is already set is kept and listened on; 0 means that the task has none
    // yet.
    if (requestId() != 0)
        (void)list->registerForMessagesOnRequestId(self);
    else
        (void)list->registerRequestId(self);
    // The peer names the top-level items of an upload: each must be a clean
    // path whose last component is a name we can make in the destination.
    for (const auto& p : topmostPaths_) {
        // isCleanAbsolutePath accepts "/", but the root has no last component to give an item its
        // name in the destination, so it is refused separately.
        if (!TAPathTranslator::isCleanAbsolutePath(p) || p == "/") {
            failWithString("The remote side named an item outside this transfer: '%@'.", p);
            return;
        }
    }
    // The prefixes have to stand before anything can arrive: without them localPathFromRemotePath
    // would refuse every path the peer names.
    buildRemotePathPrefixes();
    prequeue();
}

std::optional<std::string> TAReceiveTransferTask::checkCollidingTransfers() const {
    auto list = baseTaskList();
    if (!list) return std::nullopt;
    // Only when another task names one of the items: the walk is over every transfer in the list.
    if (!TopmostItemCounts::shared().namedByAnother(topmostPaths_)) return std::nullopt;
    std::optional<std::string> shared;
    list->anyActiveTaskOfClass<TAReceiveTransferTask>([&](const TAReceiveTransferTask& other) {
        // This task may be in the list as well and would always match itself.
        if (&other == this) return false;
        const auto& theirs = other.topmostPaths();
        // Both the item and the destination must agree. The same item may be downloaded to "/d1"
        // and "/d2" at the same time, since the two never write the same file.
        for (const auto& p : topmostPaths_)
            if (std::find(theirs.begin(), theirs.end(), p) != theirs.end() && other.destPath() == destPath_) {
                shared = p;
                return true;
            }
        return false;
    });
    return shared;
}

bool TAReceiveTransferTask::runSanityChecks() {
    struct stat st {};
    // Each failed check fails the task itself, so callers only have to return on false. stat
    // follows a link, so what counts is the folder behind the path.
    if (::stat(destPath_.c_str(), &st) != 0) {
        failWithString("Destination '%@' does not exist", destPath_);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        failWithString("Destination '%@' is not a directory", destPath_);
        return false;
    }
    // A destination that could not be translated or opened has no destination_, and is reported
    // like one without write permission.
    if (::access(destPath_.c_str(), W_OK) != 0 || !destination_) {
        failWithString("Destination folder '%@' cannot be modified.", destPath_);
        return false;
    }
    return true;
}

void TAReceiveTransferTask::checkTopmostPathExistence(std::vector<std::string>& colliding,
                                                      std::vector<std::string>& folders) const {
    for (const auto& p : topmostPaths_) {
        const std::string local = destPath_ + "/" + lastPathComponent(p);
        // This comes before the look at the name, so that lstat sees the state it leaves behind.
        clearParkedWrapper(local);
        struct stat st {};
        // lstat does not follow links, so a link that leads nowhere still counts as an item
        // holding the name.
        if (::lstat(local.c_str(), &st) != 0) continue;
        colliding.push_back(p);
        // The two lists differ in form: colliding holds the peer's paths, for the manifest
        // request, and folders holds local ones, for the prompt. A package collides like a file,
        // while only a plain folder needs the user's word on merging.
        if (S_ISDIR(st.st_mode) && !QSFileManager::isFilePackageAtPath(local)) folders.push_back(local);
    }
}

void TAReceiveTransferTask::prequeue() {
    if (!runSanityChecks()) return;
    setDetails("Comparing notes with server...");
    std::vector<std::string> colliding, folders;
    checkTopmostPathExistence(colliding, folders);
    // Stored before the prompt, because the answer continues through calloutMergeTransfer, which
    // only enqueues and does not look at the disk again.
    collidingTopmostPaths_ = std::move(colliding);
    if (!folders.empty()) {
        promptForCollidingFolders(folders);
        return;
    }
    enqueue();
}

void TAReceiveTransferTask::dequeued() {
    // The destination may have vanished or become read-only while the task waited in the queue.
    if (wasQueued() && !runSanityChecks()) return;
    beginResumeCheck();
}

void TAReceiveTransferTask::beginResumeCheck() {
    // What prequeue found may be out of date after a wait, so the names are looked up again. A
    // folder that has turned up since, with no approval to merge, fails the task, because a queued
    // transfer does not prompt.
    if (wasQueued()) {
        std::vector<std::string> colliding, folders;
        checkTopmostPathExistence(colliding, folders);
        if (!folders.empty() && !mergeApproval()) {
            failWithString("%@", kQueuedInputText);
            return;
        }
        collidingTopmostPaths_ = std::move(colliding);
    }
    // Only items whose name is taken need a comparison with the peer. With none, every item is
    // requested whole and the manifest round trip is saved.
    if (!collidingTopmostPaths_.empty()) {
        requestResumeManifest();
        return;
    }
    setDetails("No conflicts, transfering all items");
    createRequestFromTopmostPaths();
    requestTransfer();
}

void TAReceiveTransferTask::createRequestFromTopmostPaths() {
    clearRequestPaths();
    for (const auto& p : topmostPaths_) addRequestPath(p, destPath_ + "/" + lastPathComponent(p), 0);
}

void TAReceiveTransferTask::addNonCollidingTopmostPathsToRequest() {
    for (const auto& p : topmostPaths_) {
        // The colliding items are left out because the manifest round has already settled what is
        // to be requested of them.
        if (std::find(collidingTopmostPaths_.begin(), collidingTopmostPaths_.end(), p) !=
            collidingTopmostPaths_.end())
            continue;
        setDetails(qsFormat("Will request non-conflicting item %@", p));
        addRequestPath(p, destPath_ + "/" + lastPathComponent(p), 0);
    }
}

void TAReceiveTransferTask::requestResumeManifest() {
    auto self = std::dynamic_pointer_cast<TAReceiveTransferTask>(shared_from_this());
    auto list = baseTaskList();
    // A second round, after conflicts went to the trash, replaces the receiver. The old one is cut
    // off from this task first, so it no longer has an owner to report to.
    if (manifestReceiver_) manifestReceiver_->setManifestOwner(nullptr);
    manifestReceiver_ = connection() ? TATask::taskWithConnection<TAResumeManifestReceiver>(connection())
                                     : TATask::taskWithTaskList<TAResumeManifestReceiver>(list);
    // Each round starts from empty lists. Requests kept from an earlier round would be sent twice,
    // or with offsets into files that have since been moved away.
    clearRequestPaths();
    directoryFileInfo_.clear();
    manifestReceiver_->setManifestOwner(self);
    // The receiver is started and registered for the manifest stream before the request is sent,
    // so even a very quick answer finds its taker.
    manifestReceiver_->start();
    (void)list->registerDemultiplexer(manifestReceiver_, TASendResumeManifestTask::kManifestStreamType, requestId());
    setDetails("Requesting resume manifest...");
    G_REQUEST_RESUME_MANIFEST_MSG request;
    request.setPaths(collidingTopmostPaths_);
    sendMessage(request);
}

void TAReceiveTransferTask::manifestReceiveComplete() {
    // Without conflicts the transfer goes on at once. With conflicts a queued task fails, as it
    // may not prompt, and any other asks the user; the answer returns through one of the callout
    // methods.
    if (conflicts().empty()) {
        requestTransferAfterResumeCheck();
    } else if (wasQueued()) {
        failWithString("%@", kQueuedInputText);
    } else {
        promptForConflictResolution();
    }
}

void TAReceiveTransferTask::requestTransferAfterResumeCheck() {
    for (const auto& p : collidingTopmostPaths_) {
        if (!manifestReceiver_ || !manifestReceiver_->receivedTopmostPath(p)) continue;
        const std::string local = destPath_ + "/" + lastPathComponent(p);
        // Looks for requests at or below the item, since a folder may be requested as single files
        // inside it. This decides only the status text; the request lists are not changed here.
        const bool requested = std::any_of(requestLocalPaths_.begin(), requestLocalPaths_.end(),
                                           [&](const std::string& r) {
                                               return TAServerFileManager::pathIsContainedByOrEqualToPath(r, local);
                                           });
        if (!requested) setDetails(qsFormat("Skipping equivalent node %@", lastPathComponent(p)));
    }
    // These follow the entries already in the lists, and the order matters: finishNode takes the
    // last local path in the list as the end of the transfer.
    addNonCollidingTopmostPathsToRequest();
    requestTransfer();
}

void TAReceiveTransferTask::requestTransfer() {
    // When nothing collided no manifest was fetched. A fresh receiver stands in, so that the code
    // below and beginItem can ask it about packages and folders without a special case.
    if (!manifestReceiver_) {
        manifestReceiver_ = connection() ? TATask::taskWithConnection<TAResumeManifestReceiver>(connection())
                                         : TATask::taskWithTaskList<TAResumeManifestReceiver>(baseTaskList());
    }
    // Folders inside a package's wrapper get their information while they
    // are still there; the packages then move out, and get theirs with the
    // other folders.
    const auto& packages = manifestReceiver_->packagesNeedingDeserialization();
    const auto insideWrapper = [&](const std::string& folder) {
        return std::any_of(packages.begin(), packages.end(), [&](const std::string& package) {
            return TAServerFileManager::pathIsContainedByDir(folder, package);
        });
    };
    const auto setFolderInfo = [&](const std::string& folder) {
        VLOG_DEBUG("Setting mod date on folder %@", folder);
        writeInfoToDirectory(folder);
        adviseFileAdded(folder);
    };
    // The order of the three loops counts: folder information inside a wrapper, then the
    // unwrapping, then the other folders. Once a package is unwrapped, the paths of the first
    // group no longer lead to those folders.
    for (const auto& folder : manifestReceiver_->foldersNeedingModDateSet())
        if (insideWrapper(folder)) setFolderInfo(folder);
    for (const auto& package : packages) {
        VLOG_DEBUG("Deserializing package %@", package);
        (void)deserializePackage(package);
    }
    for (const auto& folder : manifestReceiver_->foldersNeedingModDateSet())
        if (!insideWrapper(folder)) setFolderInfo(folder);
    if (!requestLocalPaths_.empty()) {
        auto message = createRequestMessage();
        message->setSendTransferSize(shouldRequestTransferSize());
        // The sender keeps within what we grant, so this side never stops
        // reading for its disk (see TAStreamWindow).
        message->setWindowed(true);
        // Made before the stream is registered, so processChunk has a window to report to from the
        // first chunk on.
        window_ = std::make_shared<TAStreamWindow>(taskList(), requestId());
        // The offsets are the bytes kept from earlier transfers: 0, 4096 and 100 make 4196 bytes
        // that will not be sent again.
        setBytesAlreadyThere(std::accumulate(requestOffsets_.begin(), requestOffsets_.end(), std::uint64_t(0)));
        setDetails("Requesting file transfer...");
        // Registered before the request goes out, so that the stream finds this task when its
        // first chunk arrives.
        auto list = baseTaskList();
        (void)list->registerDemultiplexer(std::static_pointer_cast<TAMultiplexer>(shared_from_this()),
                                          TASendTransferTask::kTransferStreamType, requestId());
        sendMessage(*message);
        hasSentTransferRequest_ = true;
        return;
    }
    // Reached when nothing is left to request. Items that failed on the way here still turn the
    // result into a warning and not into a plain completion.
    if (auto text = failedPathsExitMessage()) {
        logFailedPaths();
        setFailureShouldDisplayAsWarning(true);
        failWithString("%@", *text);
        return;
    }
    // The sender of a download waits for our word that nothing is coming;
    // a task the peer started says so by completing.
    if (!isRemoteOriginatedTask()) sendGenericSuccessMessage();
    completeWithText(completeText());
}

std::string TAReceiveTransferTask::completeText() const {
    // A missing property, or one of another type, makes the cast give null and the plain text is
    // used. A count of 1 reads "Complete. (Skipped 1 item.)", a count of 3 "Complete. (Skipped 3
    // items.)".
    const auto skipped = descriptor()->propertyForKey(TANumberOfSkippedConflictsKey);
    if (const auto* n = std::any_cast<std::uint64_t>(&skipped))
        return qsFormat("Complete. (Skipped %@ item%@.)", QSFormatterFactory::formatInt(static_cast<std::int32_t>(*n)),
                        *n == 1 ? "" : "s");
    return "Complete.";
}

// ---- Messages ----

void TAReceiveTransferTask::messageReceived(const std::shared_ptr<TAMessage>& message) {
    if (!message) return;
    // The success message is the peer's word that it has sent everything; whether the transfer
    // succeeded is then judged here. For the cases that read fields, a message of the right type
    // number but another class is ignored.
    switch (message->type()) {
        case SC_GENERIC_SUCCESS_MSG::kType:
            finishAndDetermineSuccess();
            return;
        case TATaskReplies::kDidCancelRequestType:
            abort();
            return;
        case G_UNABLE_TO_SEND_FILE_MSG::kType:
            if (auto notice = std::dynamic_pointer_cast<G_UNABLE_TO_SEND_FILE_MSG>(message))
                processUnableToSendFileMessage(notice->path(), notice->reason());
            return;
        case G_TRANSFER_SIZE_MSG::kType:
            if (auto size = std::dynamic_pointer_cast<G_TRANSFER_SIZE_MSG>(message))
                setTotalTransferSize(size->transferSize());
            return;
        case CS_GUI_CALLOUT_EVENT_MSG::kType:
            if (auto event = std::dynamic_pointer_cast<CS_GUI_CALLOUT_EVENT_MSG>(message))
                processRemoteCalloutEvent(event->eventCode());
            return;
        default:
            TAFileTransferTask::messageReceived(message);
    }
}

void TAReceiveTransferTask::processUnableToSendFileMessage(const std::string& path, const std::string& reason) {
    log("Could not receive remote file '%@'. (%@)", path, reason);
    // Asked before the path is added, so the icon is badged once, at the first failure. The
    // transfer itself goes on, and finishAndDetermineSuccess reports the failures at the end.
    const bool first = failedPaths().empty();
    addFailedPath(path);
    if (first) badgeIconWithAlertCautionIcon();
}

void TAReceiveTransferTask::finishAndDetermineSuccess() {
    // The peer's last message can still arrive after a stop or a failure, and must not change a
    // result that already stands.
    if (aborted() || failed() || descriptor()->ended()) return;
    // Failed items are looked at before receivedLastNode_, because finishNode also runs for an
    // item that failed: reaching the last request does not mean that everything arrived.
    if (auto text = failedPathsExitMessage()) {
        logFailedPaths();
        setFailureShouldDisplayAsWarning(true);
        failWithString("%@", *text);
    } else if (receivedLastNode_) {
        if (debugVerify() != 0)
            failWithString("Debug verification failed.");
        else
            completeWithText("Transfer complete.");
    } else {
        failWithString("Some files were not transferred.");
    }
}

void TAReceiveTransferTask::abort() {
    // The base class goes first, so that running() is already false when the item is released. A
    // chunk still in progress then sees the stop and lets the item go itself.
    TAFileTransferTask::abort();
    if (manifestReceiver_ && manifestReceiver_->running()) manifestReceiver_->abort();
    releaseCurrentPartialFileUnlessBusy();
}

void TAReceiveTransferTask::end() {
    TAFileTransferTask::end();
    releaseCurrentPartialFileUnlessBusy();
}

void TAReceiveTransferTask::releaseCurrentPartialFileUnlessBusy() {
    // The stop is already set, so a chunk still being written lets the item
    // go itself at its end; waiting for it leaves the file settled when the
    // stop returns.
    // Tried rather than waited for with a timeout: the sanitizers do not
    // follow timed locks of recursive mutexes.
    const auto deadline = std::chrono::steady_clock::now() + kChunkWaitOnStop;
    // The mutex is recursive, so a stop raised from inside processChunk on the same thread gets it
    // at once and releases the item under the running code. Whatever follows a failure there must
    // return without touching currentPartialFile_.
    std::unique_lock lock(currentItemLock_, std::try_to_lock);
    while (!lock.owns_lock() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        (void)lock.try_lock();
    }
    // If the time runs out the item is left alone, and processChunk releases it when it finds the
    // task stopped.
    if (lock.owns_lock()) releaseCurrentPartialFile();
}

// ---- The stream ----

void TAReceiveTransferTask::processChunk(const TAChunk& chunk) {
    {
        std::lock_guard lock(currentItemLock_);
        // An exception from decoding or from the disk fails this task only and does not travel up
        // into the thread that delivers the chunks.
        try {
            if (running()) processPayload(chunk.payload());
        } catch (const std::exception& e) {
            failWithException(e);
        }
        // Whatever arrived stays on disk with its trailer: the next transfer
        // resumes from there.
        if (chunk.isFinalChunk() || !running()) releaseCurrentPartialFile();
    }
    // Reports the payload as taken, which lets the sender go on, or closes the window once no more
    // data is wanted. This happens after the item lock has been released.
    if (window_) {
        if (chunk.isFinalChunk() || !running())
            window_->close();
        else
            window_->taken(chunk.payload().size());
    }
    // Stopped on another thread while this chunk held the item: the stop
    // left it to us.
    if (!running()) {
        std::lock_guard lock(currentItemLock_);
        releaseCurrentPartialFile();
    }
    // A one-chunk stream never took a stream identifier.
    if (chunk.isFinalChunk())
        if (auto list = baseTaskList(); list && isInDemultiplexerQueue()) list->removeDemultiplexer(*this);
}

void TAReceiveTransferTask::processPayload(std::span<const std::uint8_t> payload) {
    // The count alone tells what a payload is: above 0 it belongs to the open item, at 0 it is a
    // metadata block. A wrong count would make file contents be read as headers.
    if (currentBytesRemaining_ > 0) {
        if (!payload.empty()) processItemData(payload);
    } else {
        processMetadataBlock(payload);
    }
    // Checked after a metadata block too, since some items need no data at all: an empty file, or
    // one of 100 bytes resumed at offset 100, is finished as soon as its header has been read.
    // Folders and skipped items leave currentPartialFile_ empty and do not come here.
    if (currentBytesRemaining_ == 0 && currentPartialFile_ && running()) finishCurrentItem();
}

void TAReceiveTransferTask::processItemData(std::span<const std::uint8_t> payload) {
    // The sender announced the item's length; bytes past it belong to no
    // item and must never reach the file.
    if (payload.size() > currentBytesRemaining_) {
        // With 100 bytes left and 120 arriving the task fails and none of the 120 are written. The
        // check also keeps the unsigned count below from wrapping.
        failWithString("The remote side sent more data than announced for '%@'.",
                       currentPartialFile_ ? currentPartialFile_->originalPath() : std::string());
        return;
    }
    if (passingOverItem_) {
        // Skipped bytes are counted down and reported as received like others, which keeps the
        // stream in step. At 0 the mark clears itself and the next payload is read as a metadata
        // block.
        currentBytesRemaining_ -= payload.size();
        passingOverItem_ = currentBytesRemaining_ > 0;
        incrementBytesReceived(static_cast<std::uint32_t>(payload.size()));
        return;
    }
    if (!currentPartialFile_) {
        failWithString("Transfer stream data arrived without an item.");
        return;
    }
    if (currentPartialFile_->writeData(payload)) adviseFileAdded(currentPartialFile_->localPath());
    currentBytesRemaining_ -= payload.size();
    incrementBytesReceived(static_cast<std::uint32_t>(payload.size()));
}

void TAReceiveTransferTask::processMetadataBlock(std::span<const std::uint8_t> payload) {
    const auto block = TATransferBlock::readBlock(payload);
    // Finished folders are handled before the header in the same block, so a package that ends
    // here is unwrapped and left before the next item is opened.
    for (const auto& remote : block.finishedFolders) {
        auto local = localPathFromRemotePath(remote);
        if (!local) {
            failWithString("The remote side named an item outside this transfer: '%@'.", remote);
            return;
        }
        // The peer names the folder as it lies in the whole package, while on this disk it stands
        // inside the wrapper. The end of the package itself thus reaches finishNode as the
        // contained-package folder.
        if (inPackage() && !currentRemotePackageIsPartial_) *local = prefixInternalPackagePath(*local);
        finishNode(*local, true);
        if (!running()) return;
    }
    if (block.unknownMarker) VLOG_DEBUG("Warning, unknown marker in transfer stream, skipping remainder of chunk");
    if (block.header && block.header->undecodable) {
        // The path and length are usable even when the rest of the header is not, so one such item
        // can be skipped and those after it still arrive.
        passOverItem(block.header->path, block.header->streamLength);
    } else if (block.header) {
        if (!block.header->fileInfo) {
            failWithString("The remote side sent a damaged item header for '%@'.", block.header->path);
            return;
        }
        beginItem(block.header->path, block.header->fileInfo, block.header->streamLength);
    }
}

void TAReceiveTransferTask::passOverItem(const std::string& path, std::uint64_t streamLength) {
    currentBytesRemaining_ = streamLength;
    // With no bytes to skip the mark must stay off, because the next payload is already a metadata
    // block.
    passingOverItem_ = streamLength > 0;
    // What an undecodable folder holds has its name in its path: the
    // folder alone is named.
    if (!lastPassedOverPath_.empty() && path.starts_with(lastPassedOverPath_ + "/")) return;
    // Only a path that gets reported is remembered, so everything below it is measured against the
    // same folder: after "/a/b", "/a/b/c/d" stays quiet. The slash in the comparison keeps "/a/bc"
    // from passing as its content.
    lastPassedOverPath_ = path;
    processUnableToSendFileMessage(path, "The item could not be received.");
}

void TAReceiveTransferTask::removePlantedLink(const std::string& localPath) {
    struct stat st {};
    // Only a link is removed. A file or folder at the name stays, and beginItem deals with it, by
    // resuming a partial file for instance.
    if (!destination_ || !destination_->statItem(localPath, st) || !S_ISLNK(st.st_mode)) return;
    log("Removing the symbolic link found at '%@'", localPath);
    if (auto removed = destination_->removeFile(localPath); !removed) VLOG_DEBUG("%@", removed.message);
}

void TAReceiveTransferTask::beginItem(const std::string& remotePath, const std::shared_ptr<TAFileInfo>& info,
                                      std::uint64_t streamLength) {
    const std::uint64_t offset = requestOffsetForRemotePath(remotePath);
    // The subtraction below is unsigned: an offset of 500 against a length of 300 would wrap to a
    // huge count and swallow the rest of the stream.
    if (offset > streamLength) {
        failWithString("The remote side sent a damaged item header for '%@'.", remotePath);
        return;
    }
    // The length covers the whole item, but the sender starts at the offset asked for: 1000 bytes
    // resumed at 400 leave 600 to come.
    currentBytesRemaining_ = streamLength - offset;
    setDetails(lastPathComponent(remotePath), false, true);
    auto local = localPathFromRemotePath(remotePath);
    if (!local) {
        currentBytesRemaining_ = 0;
        failWithString("The remote side named an item outside this transfer: '%@'.", remotePath);
        return;
    }
    if (!inPackage() && manifestReceiver_) {
        // Resuming inside a package whose wrapper is already on disk.
        if (auto package = manifestReceiver_->containingResumingPackageForPath(*local)) {
            currentPackagePath_ = *package;
            currentRemotePackageIsPartial_ = manifestReceiver_->remotePathIsInsidePartialPackage(remotePath);
        }
    }
    // From here on the path is the one on disk. The request index, the free-name test and the
    // creation below all depend on it, so the step must come before them.
    if (inPackage() && !currentRemotePackageIsPartial_) *local = prefixInternalPackagePath(*local);
    // Kept for finishNode, which needs to know which requests are still to come when it decides
    // whether a folder above the item is complete.
    currentLocalPathIndex_ = requestPathIndexForLocalPath(*local);
    // In a folder this transfer made (private to us until it is finished)
    // nothing stands at the name: no look at it is needed. A name the peer
    // sends twice finds the first item there, and fails.
    const bool nameKnownFree = !inPackage() && madeFolders_.contains(tamo::files::parentOf(*local));
    // The manifest found nothing here, or the user's answer cleared it: a
    // link now standing at the name was put there by someone else. It goes
    // itself (never followed), and the item is made in its place.
    if (!nameKnownFree) removePlantedLink(*local);
    if (info->isContainer()) {
        // Kept under the on-disk path and written only when the folder is finished, because each
        // item added to the folder would change its modification date again.
        directoryFileInfo_[*local] = info;
        currentBytesRemaining_ = 0;  // a container carries no stream bytes
        // Only the outermost package gets a wrapper; a package inside another one is made like a
        // plain folder.
        if (info->isPackage() && !inPackage()) {
            enterPackage(*local, info);
            return;
        }
        // destination_ is set at this point, as localPathFromRemotePath answers nothing without
        // it.
        if (auto made = destination_->makeDirectory(*local); !made) {
            failWithString("Unable to create local folder '%@'.", *local);
            return;
        }
        madeFolders_.insert(*local);
        adviseFileAdded(*local);
        return;
    }
    std::shared_ptr<TAPartialFile> partial;
    if (!nameKnownFree) {
        // What a stop left before any trailer reached it holds nothing: the
        // item takes its place.
        if (TAPartialFile::isUnreadablePartialFile(*local) && destination_->removeFile(*local))
            (void)destination_->removeFile(tamo::files::sidecarPath(*local));
        // A partial file left by an earlier transfer is taken up again. When there is none, or the
        // name is known to be free, a new one is made below from the sender's information.
        partial = TAPartialFile::withFileOnDisk(*local, destination_);
    }
    if (!partial) {
        partial = TAPartialFile::withFileInfo(info, partialFileClientData(remotePath), *local, destination_);
        if (partial) partial->setNameKnownFree(nameKnownFree);
    }
    if (!partial) {
        // This item cannot be made; the others still can.
        log("Could not create the local file '%@'.", *local);
        // The bytes that remain after the offset are skipped, not the full length, since the
        // sender sends no more than those.
        passOverItem(*local, currentBytesRemaining_);
        return;
    }
    // A file has one writer at a time. Another task already writing it makes this one fail, so the
    // two streams cannot mix in one file.
    if (!partial->setCurrentWriter(this)) {
        currentBytesRemaining_ = 0;
        failWithString("This file is already being downloaded.");
        return;
    }
    // Its bytes reach the disk on the write-behind thread, so this thread
    // goes back to the stream (and the connection's other replies).
    TAPartialFile::BehindObserver observer;
    // The observer holds the window by its own shared pointer, so bytes that reach the disk after
    // this task is gone still have a window to report to.
    if (window_) observer = [window = window_](std::int64_t change) { window->onTheWayToDisk(change); };
    partial->setWriteBehindQueue(TAWriteBehindQueue::shared(), std::move(observer));
    currentPartialFile_ = std::move(partial);
    VLOG_DEBUG("setCurrentPartialFile: %@", currentPartialFile_->description());
}

std::optional<TAPartialFileClientData> TAReceiveTransferTask::partialFileClientData(
    const std::string& remotePath) const {
    // Where the item came from, for a later resume; the agent's tasks have
    // no connection and record nothing.
    auto c = connection();
    if (!c) return std::nullopt;
    auto data = TAPartialFileClientData::data();
    data.setServerHostname(c->hostname());
    data.setPathOnServer(remotePath);
    return data;
}

void TAReceiveTransferTask::finishCurrentItem() {
    // Moved out of the member first, so that releaseCurrentPartialFile finds nothing to do if a
    // stop follows, and the file is not closed twice.
    auto partial = std::move(currentPartialFile_);
    const auto completion = partial->closeAndDeserializeIfComplete();
    partial->removeCurrentWriter(this);
    if (completion.status == TAPartialFileCompletionStatus::failed) {
        // What arrived stays as the partial file; the items after it still come.
        log("Could not finish '%@': %@", partial->originalPath(), completion.errorMessage);
        processUnableToSendFileMessage(partial->originalPath(), completion.errorMessage);
        // A failed item is still walked through finishNode. Otherwise the folders above it would
        // never be closed, and receivedLastNode_ would stay false if it was the last request.
        finishNode(partial->originalPath(), false);
        return;
    }
    for (const auto& warning : completion.warnings) log("%@", warning);
    adviseFileAdded(partial->originalPath());
    finishNode(partial->originalPath(), false);
}

void TAReceiveTransferTask::releaseCurrentPartialFile() {
    // Called with currentItemLock_ held. It may run several times for one item, by the stop and by
    // the chunk for example; after the first there is nothing left to release.
    if (!currentPartialFile_) return;
    // The trailer goes down with what arrived, so a later transfer resumes.
    try {
        currentPartialFile_->rewriteHeader();
    } catch (const std::exception& e) {
        // A trailer that cannot be written is only logged, so that the file is still closed and
        // its writer removed. If the writer stayed set, the next transfer of the file would be
        // refused.
        VLOG_DEBUG("Could not write the trailer of %@: %@", currentPartialFile_->originalPath(), e.what());
    }
    currentPartialFile_->close();
    currentPartialFile_->removeCurrentWriter(this);
    currentPartialFile_.reset();
    currentBytesRemaining_ = 0;
}

void TAReceiveTransferTask::finishNode(const std::string& localPath, bool isDir) {
    // Closes a node, then goes up through the folders above it that are complete. With "/d" as
    // destination and "/d/p/a" and "/d/p/b" requested, nothing above "a" is closed, as "b" is
    // still to come. After "b" the call repeats for "/d/p", writes its information, and stops
    // there because "/d" is the destination.
    std::string p = localPath;
    bool writeInfo = true;
    if (inPackage() && p == currentPackagePath_ + "/" + std::string(TAServerFileManager::kContainedPackageFolder)) {
        // For a whole package the end of the contained folder is the end of the package, so it is
        // unwrapped here. A package that is a wrapper on the peer's side too ends only with its
        // own path, in the branch below, and stays wrapped.
        if (!currentRemotePackageIsPartial_) {
            p = currentPackagePath_;
            // When the package cannot be unwrapped its information is not written. p now names the
            // package itself, so the tests below treat it as one finished item.
            writeInfo = deserializePackage(p);
            exitPackage();
        }
    } else if (inPackage() && currentRemotePackageIsPartial_ && p == currentPackagePath_) {
        exitPackage();
    }
    // Must follow the change of p above: a package as the last request stands in the list under
    // its own path, not under that of its contained folder.
    if (!requestLocalPaths_.empty() && p == requestLocalPaths_.back()) receivedLastNode_ = true;
    if (isDir) {
        // These two folders belong to the wrapper and not to the package's contents, so no
        // information is written to them.
        const bool wrapperFolder = currentRemotePackageIsPartial_ && pathIsInPartialWrapperForPackage(p);
        if (!wrapperFolder && writeInfo) {
            writeInfoToDirectory(p);
            adviseFileAdded(p);
        }
    }
    // A parent inside a requested folder is left to the sender, whose metadata blocks name it when
    // it is finished. Only folders between the destination and the requested items are closed from
    // here.
    const std::string parent = tamo::files::parentOf(p);
    if (parent == "." || pathIsInSet(parent, requestLocalPaths_) ||
        localPathEnclosesDownloadAfterIndex(parent, currentLocalPathIndex_) ||
        TAServerFileManager::pathIsContainedByOrEqualToPath(destPath_, parent))
        return;
    finishNode(parent, true);
}

void TAReceiveTransferTask::writeInfoToDirectory(const std::string& localPath) {
    const auto it = directoryFileInfo_.find(localPath);
    // A folder the task holds no information for keeps the dates and permissions it has; this does
    // not fail the transfer.
    if (it == directoryFileInfo_.end() || !it->second) {
        VLOG_DEBUG("WARNING: no file info for dir %@", localPath);
        return;
    }
    // The folder must be a real folder beneath the destination, reached
    // without a link: its dates and permissions are the sender's to choose,
    // what they apply to is not.
    // Everything after the look goes through the folder it was found in.
    struct stat st {};
    TADestinationFolder::PinnedItem folder;
    if (!destination_ || !destination_->statItem(localPath, st, &folder) || !S_ISDIR(st.st_mode) ||
        !it->second->writeFields(TAField::all, folder.path()))
        log("WARNING: Could not write metadata for directory '%@'.", localPath);
}

// ---- Packages ----

std::string TAReceiveTransferTask::prefixInternalPackagePath(const std::string& localPath) const {
    return TAServerFileManager::prefixInternalPackagePath(localPath, currentPackagePath_);
}

bool TAReceiveTransferTask::pathIsInPartialWrapperForPackage(const std::string& localPath) const {
    // True for exactly two folders, "Contents" and the contained-package folder. What lies inside
    // the latter is the package's own content and is handled like other folders.
    if (localPath == currentPackagePath_ + "/Contents" ||
        localPath == currentPackagePath_ + "/" + std::string(TAServerFileManager::kContainedPackageFolder)) {
        VLOG_DEBUG("Folder %@ is part of a partial package wrapper", localPath);
        return true;
    }
    return false;
}

void TAReceiveTransferTask::enterPackage(const std::string& localPath, const std::shared_ptr<TAFileInfo>& info) {
    // The state is set before the wrapper is made. If that fails, createPartialPackageAtPath has
    // already failed the task, so its result is not needed here.
    currentPackagePath_ = localPath;
    currentRemotePackageIsPartial_ = info->isPartialPackage();
    (void)createPartialPackageAtPath(localPath, *info);
}

void TAReceiveTransferTask::exitPackage() {
    // Both fields are reset together, because finishNode reads the partial mark outside a package
    // as well.
    currentRemotePackageIsPartial_ = false;
    currentPackagePath_.clear();
}

// ---- Answers to prompts ----

void TAReceiveTransferTask::processRemoteCalloutEvent(std::int32_t code) {
    if (!TAGUICallout::applyCalloutEvent(code, *this)) failWithString("Unknown remote callout event cannot be processed.");
}

void TAReceiveTransferTask::calloutAbort() { abort(); }

void TAReceiveTransferTask::calloutMergeTransfer() {
    // The approval is set before the task enters the queue, since beginResumeCheck reads it if it
    // finds folders in the way after a wait.
    setMergeApproval(true);
    enqueue();
}

void TAReceiveTransferTask::calloutSkipConflicts() { skipConflictingItems(); }

void TAReceiveTransferTask::skipConflictingItems() {
    VLOG_DEBUG("skipping conflicts");
    const std::vector<std::string> conflicting =
        manifestReceiver_ ? manifestReceiver_->conflictingLocalPaths() : std::vector<std::string>{};
    // Runs from the end, because each removal shifts the later entries down; going forward would
    // step over the one after it. The test also handles an empty list, although the index is
    // unsigned.
    for (std::size_t i = requestLocalPaths_.size(); i-- > 0;)
        if (pathIsInSet(requestLocalPaths_[i], conflicting)) removeLocalRequestPath(requestLocalPaths_[i]);
    requestTransferAfterResumeCheck();
}

void TAReceiveTransferTask::calloutTrashConflicts() {
    std::vector<std::string> paths;
    // Every conflict is checked before any is moved, so a refusal leaves all of them where they
    // are.
    for (const auto& c : conflicts()) {
        // Only what lies inside this transfer's own items may go, reached
        // without passing through a link.
        struct stat st {};
        if (!destination_ || !destination_->statItem(c->localPath(), st) ||
            !pathIsInSet(c->localPath(), *localRevealPaths())) {
            failWithString("Unable to move %@ to the trash.", c->localPath());
            return;
        }
        paths.push_back(c->localPath());
    }
    if (!trashConflictingPaths(paths)) return;
    // The disk has changed, so the old manifest no longer fits. A new round works out the requests
    // and offsets again from what is left.
    requestResumeManifest();
}

bool TAReceiveTransferTask::trashConflictingPaths(const std::vector<std::string>& localPaths) {
    for (const auto& p : localPaths) {
        const bool moved = QSFileManager::trashFile(p);
        VLOG_DEBUG("%@ trashing file '%@'", moved ? "SUCCEEDED" : "FAILED", p);
        // Stops at the first failure; items moved before it stay in the trash.
        if (!moved) {
            log("Unable to move '%@' to Trash.", p);
            failWithString("Unable to move %@ to the trash.", p);
            return false;
        }
    }
    return true;
}

void TAReceiveTransferTask::calloutCreateNewUploadDirectory() {
    std::string base = lastPathComponent(topmostPaths_.front());
    if (topmostPaths_.size() > 1) base += ", etc.";
    for (int n = 1; n <= kMaxUploadFolderCandidate; ++n) {
        // For "a.txt" and "b.txt" on the fifth of December the first try is "a.txt, etc. (uploaded
        // Dec 05)", the second "a.txt, etc. (uploaded Dec 05 [2])".
        const std::string candidate = n == 1 ? qsFormat("%@ (uploaded %@)", base, uploadDateText())
                                             : qsFormat("%@ (uploaded %@ [%d])", base, uploadDateText(), n);
        const std::string path = destPath_ + "/" + candidate;
        struct stat st {};
        // Whatever stands at the name makes the loop go on to the next number, while a folder that
        // cannot be made ends it and fails the task.
        if (destination_ && destination_->statItem(path, st)) continue;
        if (!destination_ || !destination_->makeDirectory(path)) break;
        VLOG_DEBUG("Retargeting transfer destination from '%@' to '%@'", destPath_, path);
        adviseFileAdded(path);
        // Changes the path and the destination together. The new folder is empty, so no item
        // collides in it, and the resume check goes straight on to requesting everything.
        setDestPath(path);
        collidingTopmostPaths_.clear();
        beginResumeCheck();
        return;
    }
    failWithString("Unable to create unique folder for upload.");
}

std::vector<std::shared_ptr<TAConflictDescriptor>> TAReceiveTransferTask::conflicts() const {
    // Before the first manifest round there is no receiver, and so there are no conflicts.
    return manifestReceiver_ ? manifestReceiver_->conflicts() : std::vector<std::shared_ptr<TAConflictDescriptor>>{};
}

// ---- Partial-package wrappers ----

bool TAReceiveTransferTask::createPartialPackageAtPath(const std::string& packagePath, const TAFileInfo& info) {
    const std::string templateFolder = partialPackageTemplatePath();
    if (!TAPartialPackageWriter(*destination_).createWrapper(packagePath, templateFolder, info)) {
        failWithString("Could not create partial package at %@ (template at %@)", packagePath, templateFolder);
        return false;
    }
    adviseFileAdded(packagePath);
    return true;
}

void TAReceiveTransferTask::clearParkedWrapper(const std::string& packagePath) const {
    if (destination_) TAPartialPackageWriter(*destination_).clearParkedWrapper(packagePath);
}

bool TAReceiveTransferTask::deserializePackage(const std::string& packagePath) {
    // A failed path that maps into this package keeps it wrapped, so an incomplete package does
    // not take the place of a whole one. Failures in other packages do not matter: with "/d/P/x"
    // failed, "/d/P" stays wrapped and "/d/Q" is still unwrapped.
    for (const auto& failed : failedPaths()) {
        const auto local = localPathFromRemotePath(failed);
        if (local && TAServerFileManager::pathIsContainedByOrEqualToPath(*local, packagePath)) {
            VLOG_DEBUG("Not deserializing %@ because subfile %@ could not be read on remote side.", packagePath,
                       failed);
            return false;
        }
    }
    return destination_ && TAPartialPackageWriter(*destination_).unwrap(packagePath);
}

// ---- Hooks ----

void TAReceiveTransferTask::adviseFileAdded(const std::string& localPath) {
    (void)OrrowfellFinderFreaker::updateForFileAtPath(localPath);
    (void)QSFileManager::notifyFolderChanged(tamo::files::parentOf(localPath));
}

void TAReceiveTransferTask::promptForCollidingFolders(const std::vector<std::string>& localFolders) {
    // The task hands itself over with the question, and goes on only when a callout such as
    // calloutMergeTransfer or calloutAbort is made on it.
    host()->callout()->promptForCollidingFolders(localFolders,
                                                       std::static_pointer_cast<TATask>(shared_from_this()));
}

void TAReceiveTransferTask::promptForConflictResolution() {
    host()->callout()->promptForConflictResolution(conflicts(),
                                                         std::static_pointer_cast<TATask>(shared_from_this()));
}

bool TAReceiveTransferTask::shouldRequestTransferSize() const { return host()->callout()->shouldRequestTransferSize(); }
