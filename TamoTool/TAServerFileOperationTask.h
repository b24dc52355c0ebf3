// The agent's copy (1362), move (1361) and delete (1360, a move to the
// Trash) of several items, on a thread of the request's own. Copy and move
// run through the files layer's operation worker: every item is checked
// before the first byte moves (names free at the destination, no folder
// into itself, nothing locked that would be moved), the total size goes to
// the client once (1465), the percentage whenever it changes (302, at most
// once a second), and advisories as items appear and leave. The first
// failure ends the whole request; items not yet started are not started.
// A cancel request (300) stops the copy under way (its partial copy is
// removed) and is confirmed with 310.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "tasks/TATask.h"

namespace tamo::files {
class FileOperationWorker;
struct FileOperationProgress;
}  // namespace tamo::files

class TAServerFileOperationTask : public TATask {
public:
    void messageReceived(const std::shared_ptr<TAMessage>& message) override;
    // Only asks the request's thread to stop; it confirms the cancellation.
    void abort() override;

private:
    void subthreadPerformOperation(const std::shared_ptr<TAMessage>& message);
    void performTrash(const std::vector<std::string>& sources);
    void sendProgress(const tamo::files::FileOperationProgress& progress);
    // True when the request was cancelled: confirmed and ended.
    bool checkAbortRequest();

    std::atomic<bool> abortRequested_{false};  // set by the reader thread
    std::mutex workerLock_;
    tamo::files::FileOperationWorker* worker_ = nullptr;  // guarded by workerLock_, while it runs
    // The request's thread's.
    int lastPercentCompleteSent_ = -1;
};
