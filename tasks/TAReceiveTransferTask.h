// The receiving side of a whole-tree transfer: the application's download,
// and in the agent the task that receives an upload. From top-level paths in
// client form and a local destination folder it checks the destination,
// lets the user settle colliding folders and conflicts, asks for the
// resume manifest when something already exists, requests the transfer
// stream with a start offset per path, and reads that stream into partial
// files, folders and partial-package wrappers (TAPartialPackageWriter).
//
// Everything the peer names is checked before it touches the disk: a path
// in the stream must be clean (absolute, no "", "." or ".." component, no
// NUL) and lie inside one of the requested top-level items; its local path
// then goes through the destination folder (TADestinationFolder), which
// opens beneath the destination without following links. A peer therefore
// cannot write, date, chmod or trash anything outside what was asked for.
//
// What the agent does differently (advisories instead of desktop notices,
// trashing through its own checks, where its package template lies) is in
// the virtual hooks at the bottom; the agent's subclass overrides them.
//
// Threads: in the application the task is made and started on the main
// thread; messages and stream chunks arrive on the connection's I/O thread
// and the prompts' answers on the main thread. In the agent everything
// runs on the reader thread. The steps of the road never overlap (each
// waits for the peer or the user), so the fields below are touched by one
// thread at a time, handed over through the task list's locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <string_view>
#include <vector>

#include "protocol/TADestinationFolder.h"
#include "protocol/TAFileInfo.h"
#include "protocol/TAPartialFile.h"
#include "tasks/TAFileTransferTask.h"
#include "tasks/TAGUICallout.h"
#include "tasks/TAPartialPackageWriter.h"
#include "tasks/TAResumeManifest.h"
#include "tasks/TAStreamWindow.h"

class G_REQUEST_TRANSFER_STREAM_MSG;
class TAConflictDescriptor;
class TAResumeManifestReceiver;

class TAReceiveTransferTask : public TAFileTransferTask, public TAGUICalloutProtocol, public TAResumeManifestOwner {
public:
    // Markers of a metadata block of the transfer stream.
    static constexpr std::uint8_t kFolderEndMarker = 0x40;
    static constexpr std::uint8_t kItemHeaderMarker = 0x80;
    // Candidates " (uploaded <date> [n])" go up to this n.
    static constexpr int kMaxUploadFolderCandidate = 255;
    // Tests only: the step hook of the package wrappers this task builds
    // (TAPartialPackageWriter::setStepHookForTesting).
    static void setPackageStepHookForTesting(TAPartialPackageWriter::StepHook hook) {
        TAPartialPackageWriter::setStepHookForTesting(std::move(hook));
    }

    TAReceiveTransferTask();
    ~TAReceiveTransferTask() override;

    // A download on `connection`, named after its items.
    static std::shared_ptr<TAReceiveTransferTask> receiveTransferTaskWithRemotePaths(
        const std::vector<std::string>& remotePaths, const std::string& localDestination,
        const std::shared_ptr<TATaskConnection>& connection, std::shared_ptr<const TAImage> icon = nullptr);

    // ---- Parameters ----
    // Symbolic links in the path are resolved once, here.
    void setDestPath(const std::string& path);
    // A client-form destination, through the process's path translation.
    void setDestPathInRemoteFormat(const std::string& path);
    const std::string& destPath() const { return destPath_; }
    void setTopmostPaths(std::vector<std::string> paths);
    const std::vector<std::string>& topmostPaths() const { return topmostPaths_; }

    // ---- Life cycle ----
    void start() override;
    void dequeued() override;
    void abort() override;
    void end() override;
    std::string pastVerbString() const override { return "transferred"; }
    std::optional<std::vector<std::string>> localRevealPaths() const override;
    std::optional<std::vector<std::string>> remoteRevealPaths() const override;
    std::optional<std::string> debugDestinationPath() const override { return destPath_; }
    std::optional<std::vector<std::string>> debugTransferredPaths() const override;

    void messageReceived(const std::shared_ptr<TAMessage>& message) override;
    // One chunk of the transfer stream (this task is its demultiplexer).
    void processChunk(const TAChunk& chunk) override;

    // ---- The road (also the prompts' continuations) ----
    void prequeue();
    bool runSanityChecks();
    void beginResumeCheck();
    void requestResumeManifest();
    void manifestReceiveComplete() override;
    void clearParkedWrapper(const std::string& packagePath) const override;
    void requestTransferAfterResumeCheck();
    void requestTransfer();
    void skipConflictingItems();
    void finishAndDetermineSuccess();

    // ---- Answers to prompts ----
    void processRemoteCalloutEvent(std::int32_t code);
    void calloutAbort() override;
    void calloutMergeTransfer() override;
    void calloutSkipConflicts() override;
    void calloutTrashConflicts() override;
    void calloutCreateNewUploadDirectory() override;
    std::string calloutDestinationPath() const override { return destPath_; }
    std::shared_ptr<TAWindow> calloutOriginatingWindow() const override { return originatingWindow(); }

    // ---- What the manifest comparison asks ----
    void setManifestDetails(const std::string& details) override { setDetails(details, false, false); }
    bool isTopmostPath(const std::string& clientPath) const override;
    void setFileInfoForDirectory(const std::shared_ptr<TAFileInfo>& info, const std::string& localPath) override;

    // ---- Request bookkeeping ----
    void addRequestPath(const std::string& remotePath, const std::string& localPath, std::uint64_t offset) override;
    void removeLocalRequestPath(const std::string& localPath);
    void clearRequestPaths();
    std::size_t requestPathsCount() const { return requestLocalPaths_.size(); }
    const std::vector<std::string>& requestedLocalPaths() const { return requestLocalPaths_; }
    const std::vector<std::string>& requestedRemotePaths() const { return requestRemotePaths_; }
    const std::vector<std::uint64_t>& requestedOffsets() const { return requestOffsets_; }
    std::shared_ptr<G_REQUEST_TRANSFER_STREAM_MSG> createRequestMessage() const;
    std::size_t requestPathIndexForLocalPath(const std::string& localPath) const;
    std::uint64_t requestOffsetForRemotePath(const std::string& remotePath) const;
    bool localPathEnclosesDownloadAfterIndex(const std::string& localPath, std::size_t index) const;

    // The local path of a client-form path of this transfer: nothing when
    // the path is not clean or lies outside every requested top-level item.
    std::optional<std::string> localPathFromRemotePath(const std::string& remotePath) const override;

    const std::vector<std::string>& collidingTopmostPaths() const { return collidingTopmostPaths_; }
    // The conflicts of the last comparison, for the prompt.
    std::vector<std::shared_ptr<TAConflictDescriptor>> conflicts() const;
    const std::shared_ptr<TAResumeManifestReceiver>& manifestReceiver() const { return manifestReceiver_; }

    // The folder template copied for an incoming package: the application
    // sets its resource here at start-up.
    static void setPartialPackageTemplatePath(std::string path);

    void initWithConnection(const std::shared_ptr<TATaskConnection>& connection) override;

protected:

    // ---- What the agent does its own way ----
    // An item appeared or changed at `localPath`.
    virtual void adviseFileAdded(const std::string& localPath);
    // Moves the conflicting items to the Trash; false (the task failed) to stop.
    virtual bool trashConflictingPaths(const std::vector<std::string>& localPaths);
    // Asks the user (the application) or the peer (the agent).
    virtual void promptForCollidingFolders(const std::vector<std::string>& localFolders);
    virtual void promptForConflictResolution();
    virtual bool shouldRequestTransferSize() const;
    // Before another active download with the same destination takes one of
    // these paths: the path it shares, else nothing (the agent never checks).
    virtual std::optional<std::string> checkCollidingTransfers() const;
    // The text when nothing was left to request.
    virtual std::string completeText() const;
    // The partial-package template this process copies (the agent's is in
    // its install folder).
    virtual std::string partialPackageTemplatePath() const;

private:
    // ---- Stream ----
    void processPayload(std::span<const std::uint8_t> payload);
    void processItemData(std::span<const std::uint8_t> payload);
    void processMetadataBlock(std::span<const std::uint8_t> payload);
    void beginItem(const std::string& remotePath, const std::shared_ptr<TAFileInfo>& info,
                   std::uint64_t streamLength);
    // An item that cannot be made (its path is not UTF-8, or its file could
    // not be created) is named as not received, once for a folder and what
    // it holds, and its bytes pass by.
    void passOverItem(const std::string& path, std::uint64_t streamLength);
    // Removes a symbolic link standing at the name of an item about to be
    // made: the link itself, never what it points at.
    void removePlantedLink(const std::string& localPath);
    void finishCurrentItem();
    void finishNode(const std::string& localPath, bool isDir);
    void writeInfoToDirectory(const std::string& localPath);
    // Under currentItemLock_.
    void releaseCurrentPartialFile();
    // From any thread: lets the partial file go once the chunk being
    // written ends, waiting at most kChunkWaitOnStop; past that the chunk's
    // thread lets it go when it ends.
    void releaseCurrentPartialFileUnlessBusy();
    // What a new partial file records of where its item came from.
    std::optional<TAPartialFileClientData> partialFileClientData(const std::string& remotePath) const;

    // ---- Packages ----
    void enterPackage(const std::string& localPath, const std::shared_ptr<TAFileInfo>& info);
    void exitPackage();
    bool inPackage() const { return !currentPackagePath_.empty(); }
    std::string prefixInternalPackagePath(const std::string& localPath) const;
    bool pathIsInPartialWrapperForPackage(const std::string& localPath) const;
    bool createPartialPackageAtPath(const std::string& packagePath, const TAFileInfo& info);
    bool deserializePackage(const std::string& packagePath);

    // ---- Set-up ----
    void buildRemotePathPrefixes();
    // Looks at the destination: the colliding top-level paths, and the
    // colliding plain folders (local paths).
    void checkTopmostPathExistence(std::vector<std::string>& colliding, std::vector<std::string>& folders) const;
    void createRequestFromTopmostPaths();
    void addNonCollidingTopmostPathsToRequest();
    bool failIfNoDestination();
    void processUnableToSendFileMessage(const std::string& path, const std::string& reason);

    std::string destPath_;
    std::shared_ptr<TADestinationFolder> destination_;  // remade with destPath_
    std::vector<std::string> topmostPaths_;
    std::vector<std::string> remotePathPrefixes_;
    std::vector<std::string> collidingTopmostPaths_;
    std::vector<std::string> requestLocalPaths_;
    std::vector<std::string> requestRemotePaths_;
    std::vector<std::uint64_t> requestOffsets_;
    std::map<std::string, std::shared_ptr<TAFileInfo>> directoryFileInfo_;
    // The folders this transfer made (mkdir succeeded): empty when made and
    // private until finished, so the names in them are known to be free.
    std::unordered_set<std::string> madeFolders_;
    // The last comparison; kept for the stream and the prompts' answers.
    std::shared_ptr<TAResumeManifestReceiver> manifestReceiver_;
    std::size_t currentLocalPathIndex_ = 0;
    // Held by the routing thread for each chunk. abort() and end(), on any
    // thread, wait for it only so long: a chunk that ends the task may wait
    // on the main thread (its end observers) while it holds it. Recursive,
    // since a chunk can end the task on its own thread.
    static constexpr std::chrono::milliseconds kChunkWaitOnStop{250};
    std::recursive_mutex currentItemLock_;
    std::shared_ptr<TAPartialFile> currentPartialFile_;  // guarded by currentItemLock_
    std::string currentPackagePath_;
    bool currentRemotePackageIsPartial_ = false;
    std::uint64_t currentBytesRemaining_ = 0;
    bool passingOverItem_ = false;      // the remaining bytes belong to no item
    std::string lastPassedOverPath_;  // the last undecodable path named
    bool receivedLastNode_ = false;
    bool hasSentTransferRequest_ = false;
    // The stream's window, granted as what arrives reaches the disk; made
    // with the request, before the routing thread sees the stream.
    std::shared_ptr<TAStreamWindow> window_;
};
