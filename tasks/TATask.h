// The base of every unit of work that runs over the protocol, in the
// application and in the agent. A task is a multiplexer, so it is at once
// the sender of its request (its send buffer, queued on its task list) and
// the receiver of the reply stream bound to it. On top it keeps a
// descriptor with its state, the life cycle (start, pause, resume, fail,
// cancel, complete, end), the decoding of a whole incoming payload into a
// message with a default reaction to the standard replies, and the replies
// it owes the peer when the peer started it.
//
// Make tasks with TATask::taskWithConnection<T>(connection, ...) in the
// application or TATask::taskWithTaskList<T>(list, ...) in the agent (two
// steps, so the descriptor can ask the finished object for its automatic
// name). Held by std::shared_ptr: the task list owns running tasks; a task
// refers to its connection and its task list weakly, to its owning task
// strongly.
//
// Threads: life-cycle operations may come from any thread (the main
// thread, the connection's I/O thread, the agent's reader and worker
// threads); the descriptor decides each transition once. Notifications are
// posted on the calling thread.
#pragma once

#include <any>
#include <exception>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/QSFormat.h"
#include "foundation/QSNotificationCenter.h"
#include "protocol/TAMessage.h"
#include "protocol/TAMultiplexer.h"
#include "tasks/TABaseTaskList.h"
#include "tasks/TATaskConnection.h"
#include "tasks/TATaskDescriptor.h"
#include "tasks/TATaskHost.h"

class TAImage;
class TAWindow;
class QSNotificationCenter;

inline constexpr const char* TATaskEndedNotification = "TATaskEndedNotification";
inline constexpr const char* TAVisibleTaskAddedNotification = "TAVisibleTaskAddedNotification";

class TATask : public TAMultiplexer, public TADescribedTask {
public:
    template <typename T = TATask, typename... Args>
    static std::shared_ptr<T> taskWithConnection(const std::shared_ptr<TATaskConnection>& connection, Args&&... args) {
        auto task = std::make_shared<T>(std::forward<Args>(args)...);
        task->initWithConnection(connection);
        return task;
    }
    template <typename T = TATask, typename... Args>
    static std::shared_ptr<T> taskWithConnectionAndStreamId(const std::shared_ptr<TATaskConnection>& connection,
                                                           std::uint8_t streamId, Args&&... args) {
        auto task = taskWithConnection<T>(connection, std::forward<Args>(args)...);
        task->setStreamId(streamId);
        return task;
    }
    // A task without connection, bound to the list directly (the agent's).
    template <typename T = TATask, typename... Args>
    static std::shared_ptr<T> taskWithTaskList(const std::shared_ptr<TABaseTaskList>& list, Args&&... args) {
        auto task = std::make_shared<T>(std::forward<Args>(args)...);
        task->initWithConnection(nullptr);
        task->setTaskList(list);
        return task;
    }

    TATask();
    ~TATask() override;

    // ---- Connection and list ----
    std::shared_ptr<TATaskConnection> connection() const { return connection_.lock(); }
    void setConnection(const std::shared_ptr<TATaskConnection>& connection);
    // The task list this task belongs to, as the engine's list.
    std::shared_ptr<TABaseTaskList> baseTaskList() const;
    // The host of its list; the application's while it has none.
    std::shared_ptr<const TATaskHost> host() const;

    // ---- Life cycle ----
    virtual void start();
    void pause();
    void resume();
    virtual void fail();
    virtual void abort();
    void abortWithoutSending();
    virtual void complete();
    virtual void end();
    // Texts are formats with arguments; a text that came from elsewhere
    // goes in as an argument ("%@"), never as the format.
    template <typename... Args>
    void failWithString(std::string_view format, const Args&... args) {
        failWithText(qsFormat(format, args...));
    }
    template <typename... Args>
    void completeWithString(std::string_view format, const Args&... args) {
        completeWithText(qsFormat(format, args...));
    }
    void completeGenerically();
    template <typename... Args>
    void setExitMessage(std::string_view format, const Args&... args) {
        setExitText(qsFormat(format, args...));
    }
    virtual void displayError();
    void failWithText(const std::string& text);
    // Fails with the exception's text. The peer (when it asked) and the
    // exit message get the text alone; the logs also where it was raised.
    void failWithException(const std::exception& e);
    // Fails with the text and tells the peer nothing: the channel is gone.
    void failWithoutSending(const std::string& text);
    void completeWithText(const std::string& text);
    void setExitText(const std::string& text);

    // ---- Receiving ----
    void receiveCompleted() override;
    void receiveLimitExceeded() override;
    // The base reaction: failure fails, success completes, cancel cancels
    // (sending the cancel on), did-cancel cancels; anything else is ignored.
    virtual void messageReceived(const std::shared_ptr<TAMessage>& message);
    // A complete message from the peer reaches the task registered under
    // the request it is about (its request identifier, or the one a cancel,
    // failure or did-cancel contains): that task's messageReceived, whose
    // exception fails it. False when no task holds that identifier.
    static bool deliverToOwner(const std::shared_ptr<TAMessage>& message, TABaseTaskList& list);
    // Starts `task` for the peer's request `message`: the task answers under
    // the request's identifier (registered for later messages on it when it
    // is not 0), starts and receives the message; an exception fails it.
    static void startForRequest(const std::shared_ptr<TATask>& task, const std::shared_ptr<TAMessage>& message,
                                TABaseTaskList& list);

    // ---- Messages to the peer ----
    void sendMessage(TAMessage& message);
    void sendMessageWithoutRID(const TAMessage& message);
    // The same for a message no task sends (a refusal of a request that
    // never became a task).
    static void sendMessageOnList(const std::shared_ptr<TAMultiplexerTaskList>& list, const TAMessage& message);
    void sendAbortMessage();
    void sendErrorString(const std::string& text);
    void sendDidCancelMessage();
    void sendGenericSuccessMessage();
    void becomeSendTask();
    // Runs `body` on a worker thread of its own that holds this task; an
    // exception out of it fails the task with its text.
    void startWorkerThread(const char* what, std::function<void()> body);
    // The peer started the request (its identifier is not ours, or none).
    bool isRemoteOriginatedTask() const;

    // ---- Observers (on the connection's centre; object: this task) ----
    void addChangeObserver(const void* observer, std::function<void(const QSNotification&)> handler);
    void addEndObserver(const void* observer, std::function<void(const QSNotification&)> handler);
    void removeObserver(const void* observer);
    void postTaskChangedNotification();
    virtual void mainThreadNotifyChanged() {}

    // ---- State and accessors ----
    const std::shared_ptr<TATaskDescriptor>& descriptor() const { return descriptor_; }
    TATaskState state() const { return descriptor_->state(); }
    void setState(TATaskState s) { descriptor_->setState(s); }
    bool paused() const { return descriptor_->paused(); }
    bool running() const { return descriptor_->running(); }
    bool failed() const { return descriptor_->failed(); }
    bool aborted() const { return descriptor_->aborted(); }
    bool completed() const { return descriptor_->completed(); }
    std::shared_ptr<const TAImage> icon() const { return descriptor_->icon(); }
    bool isIndeterminate() const { return isIndeterminate_; }
    void setIndeterminate(bool v) { isIndeterminate_ = v; }
    bool isFileTransferTask() const override { return isFileTransferTask_; }
    void setIsFileTransferTask(bool v) { isFileTransferTask_ = v; }
    virtual bool isUploadTask() const { return isUploadTask_; }
    void setIsUploadTask(bool v) { isUploadTask_ = v; }
    virtual bool isDownloadTask() const { return isDownloadTask_; }
    void setIsDownloadTask(bool v) { isDownloadTask_ = v; }
    virtual bool isQueued() const { return isQueued_; }
    virtual double percentComplete() const { return 0; }
    virtual bool canPause() const { return false; }
    virtual bool abortNotifiesServer() const { return true; }
    virtual bool requiresAbortBeforeQuit() const { return false; }
    virtual std::shared_ptr<TAWindow> originatingWindow() const;
    virtual void setOriginatingWindow(const std::shared_ptr<TAWindow>& window);
    bool failureShouldDisplayAsWarning() const;
    void setFailureShouldDisplayAsWarning(bool v);
    bool isDoingDebugVerification() const;
    std::shared_ptr<TATask> owningTask() const { return owningTask_; }
    virtual void setOwningTask(const std::shared_ptr<TATask>& task) { owningTask_ = task; }
    // Orders by start time.
    bool compareStartDate(const TATask& other) const;
    virtual std::string name() const { return descriptor_->name(); }
    void setName(const std::string& name);
    virtual std::string details() const { return descriptor_->details(); }
    void setDetails(const std::string& details) { setDetails(details, true, true); }
    void setDetails(const std::string& details, bool log, bool notify);
    std::string exitMessage() const { return descriptor_->exitMessage(); }
    void badgeIconWithAlertCautionIcon();

    // ---- For the descriptor ----
    std::string autogeneratedName() const override;
    std::string autogeneratedDetails() const override { return "No details available."; }
    std::string taskLog() const override { return TAMultiplexer::log(); }
    void appendToTaskLog(const std::string& text) override { TAMultiplexer::log("%@", text); }
    std::string taskClassName() const override { return className(); }

    std::string description() const override;

protected:
    // The second step of creation, once the object is whole.
    virtual void initWithConnection(const std::shared_ptr<TATaskConnection>& connection);
    QSNotificationCenter* notificationCenter() const;

private:
    std::weak_ptr<TATaskConnection> connection_;
    std::shared_ptr<TATaskDescriptor> descriptor_;
    bool isIndeterminate_ = false;
    bool isFileTransferTask_ = false;
    bool isUploadTask_ = false;
    bool isDownloadTask_ = false;
    bool isQueued_ = false;
    std::shared_ptr<TATask> owningTask_;
};
