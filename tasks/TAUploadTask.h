// The application's upload: local files and folders into a folder of the
// remote Mac. The application only asks the agent to start (1455); the
// agent's receive task then drives the transfer against this task, on its
// request identifier: it asks for a resume manifest (1420) and the transfer
// stream (1460), which this task serves with a sub-task each, puts its
// prompts (1480, 5110), which this task hands to its callout and answers
// (5100), and reports the end (100 or a failure).
//
// The agent may only ask for what is being uploaded: a manifest or stream
// request naming any path that is not one of the local items or inside
// one fails the upload and is never served.
//
// Threads: made, started and answered on the main thread; the agent's
// messages arrive on the connection's I/O thread, where the sub-tasks are
// made; prompts move to the main thread. subtaskLock_ guards the active
// sub-task.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tasks/TAFileTransferTask.h"
#include "tasks/TAGUICallout.h"

class TAUploadTask : public TAFileTransferTask, public TAGUICalloutProtocol {
public:
    // Nothing when there are no local files.
    static std::shared_ptr<TAUploadTask> uploadTaskWithLocalFiles(const std::vector<std::string>& localPaths,
                                                                  const std::string& destination,
                                                                  const std::shared_ptr<TAWindow>& originatingWindow,
                                                                  const std::shared_ptr<TATaskConnection>& connection);

    const std::vector<std::string>& localPaths() const { return localPaths_; }
    void setLocalPaths(std::vector<std::string> paths) { localPaths_ = std::move(paths); }
    const std::string& remotePath() const { return remotePath_; }
    void setRemotePath(std::string path) { remotePath_ = std::move(path); }

    std::shared_ptr<TATask> activeSubtask() const;
    void setActiveSubtask(const std::shared_ptr<TATask>& subtask);

    // ---- Life cycle ----
    void start() override;
    void dequeued() override;
    void end() override;
    void complete() override;
    void abort() override;
    bool isUploadTask() const override { return true; }
    bool abortNotifiesServer() const override { return false; }
    std::string pastVerbString() const override { return "sent"; }
    std::optional<std::vector<std::string>> localRevealPaths() const override { return localPaths_; }
    std::optional<std::vector<std::string>> remoteRevealPaths() const override;
    bool shouldDebugVerify() const override;
    std::optional<std::string> debugDestinationPath() const override { return "/Volumes/" + remotePath_; }
    std::optional<std::vector<std::string>> debugTransferredPaths() const override { return localPaths_; }
    void messageReceived(const std::shared_ptr<TAMessage>& message) override;

    // ---- Callout protocol: answers go to the agent ----
    void calloutMergeTransfer() override;
    void calloutSkipConflicts() override;
    void calloutTrashConflicts() override;
    void calloutCreateNewUploadDirectory() override;
    void calloutAbort() override;
    std::string calloutDestinationPath() const override { return remotePath_; }
    std::shared_ptr<TAWindow> calloutOriginatingWindow() const override { return originatingWindow(); }

private:
    void checkCollidingTransfers();
    void requestStartTransfer();
    void remoteSideDidFinish(const std::shared_ptr<TAMessage>& message);
    void startResumeManifest(const std::shared_ptr<TAMessage>& message);
    void startTransferStream(const std::shared_ptr<TAMessage>& message);
    void promptForCollidingFolders(std::vector<std::string> paths);
    void promptForConflictResolution(TAGUICallout::Conflicts conflicts);
    void subtaskChanged(const std::shared_ptr<TATask>& subtask, bool ended);
    void sendCalloutEvent(std::int32_t code, const char* details);
    // Every path is one of the items being uploaded or lies inside one.
    bool servesOnly(const std::vector<std::string>& paths) const;

    std::vector<std::string> localPaths_;
    std::string remotePath_;
    mutable std::mutex subtaskLock_;
    std::shared_ptr<TATask> subtask_;  // guarded by subtaskLock_
    std::atomic<bool> startedTransfer_{false};
    std::atomic<bool> transferRetargeted_{false};
};
