// The base of the tasks that move whole trees of files: a place in the
// connection's transfer queue, byte counts with percent, throughput and
// time remaining, the paths that failed, the window the transfer came from,
// and a developer self-check of the result.
//
// What its list's host lacks, a transfer does without: with no transfer
// queue enqueue() starts the transfer at once; without measuring, bytes are
// not counted and throughput() and timeRemaining() answer -1; with no user
// interface no window opens and no self-check runs (the agent has none of
// the three).
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tasks/TATask.h"
#include "tasks/TAThroughputCalculator.h"

class TAFileTransferTask : public TATask {
public:
    enum class QueueState : std::int32_t { NotQueued = 0, Queued = 1, Dequeued = 2 };

    TAFileTransferTask();
    ~TAFileTransferTask() override;

    bool isFileTransferTask() const override { return true; }
    bool requiresAbortBeforeQuit() const override { return true; }
    void start() override;
    // The past participle in failure texts ("downloaded"); "did" here.
    virtual std::string pastVerbString() const { return "did"; }
    // Starts moving data; the queue calls it when the transfer's turn comes.
    virtual void dequeued();

    // ---- Queue ----
    void enqueue();
    void moveUsingTransferOrder(const std::vector<std::shared_ptr<TATask>>& order);
    void dequeueNow();
    bool isQueued() const override { return queueState() == QueueState::Queued; }
    bool isDequeued() const { return queueState() == QueueState::Dequeued; }
    QueueState queueState() const;
    void setQueueState(QueueState state);
    bool wasQueued() const;
    // Setting it drops the originating window: a window that waited for the
    // queue may be gone by the transfer's turn.
    void setWasQueued(bool wasQueued);
    bool mergeApproval() const { return mergeApproval_; }
    void setMergeApproval(bool v) { mergeApproval_ = v; }

    // ---- Progress ----
    void setTotalTransferSize(std::uint64_t size);
    void incrementBytesReceived(std::uint32_t count);
    // Bytes this transfer moves and has moved; a resumed transfer counts only
    // the rest.
    double bytesReceived() const;
    double totalSize() const;
    // What a resumed transfer found already there (the partial files'
    // recorded lengths), so the whole item can be shown.
    void setBytesAlreadyThere(std::uint64_t bytes);
    double bytesAlreadyThere() const;
    double percentComplete() const override;
    std::int32_t throughput();
    double timeRemaining();
    // Tests give the meter a clock of their own.
    void setThroughputClock(TATaskClock::Source clock);

    // ---- Failed paths ----
    std::vector<std::string> failedPaths() const;
    void addFailedPath(const std::string& path);
    void logFailedPaths();
    std::optional<std::string> failedPathsExitMessage() const;

    // ---- Window ----
    std::shared_ptr<TAWindow> originatingWindow() const override;
    void setOriginatingWindow(const std::shared_ptr<TAWindow>& window) override;

    // ---- Items to show afterwards (none here) ----
    virtual std::optional<std::vector<std::string>> localRevealPaths() const { return std::nullopt; }
    virtual std::optional<std::vector<std::string>> remoteRevealPaths() const { return std::nullopt; }

    // ---- Developer self-check ----
    // Runs only when the developer default "enableDebugVerification" is on,
    // "suppressDebugVerification" is not, and the connection is to this
    // machine. Answers the check's exit status, 0 when it did not run.
    virtual std::int32_t debugVerify();
    virtual bool shouldDebugVerify() const;
    virtual std::optional<std::string> debugDestinationPath() const { return std::nullopt; }
    virtual std::optional<std::vector<std::string>> debugTransferredPaths() const { return std::nullopt; }

    static constexpr const char* kEnableDebugVerificationKey = "enableDebugVerification";
    static constexpr const char* kSuppressDebugVerificationKey = "suppressDebugVerification";

private:
    // Whether the host measures transfers: -1 until first asked.
    std::atomic<int> measuresTransfers_{-1};
    mutable std::mutex percentLock_;
    double totalSize_ = 0;      // guarded by percentLock_
    double bytesReceived_ = 0;  // guarded by percentLock_
    double bytesAlreadyThere_ = 0;  // guarded by percentLock_
    TAThroughputCalculator throughputCalculator_;  // guarded by percentLock_
    std::atomic<bool> wasQueued_{false};
    bool mergeApproval_ = false;
    std::atomic<QueueState> queueState_{QueueState::NotQueued};
    mutable std::mutex failedPathsLock_;
    std::vector<std::string> failedPaths_;  // guarded by failedPathsLock_
};

// Runs the developers' comparison script on transferred items and their
// copies. Nothing installs a script's path yet, and without one nothing
// runs.
class TADebugTransferVerifier {
public:
    // The script's exit status; -1 when it could not run.
    static std::int32_t verifyPaths(const std::vector<std::string>& paths, const std::string& destination);
};
