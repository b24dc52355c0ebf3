// The connection's state machine, notifications, texts and the actions it
// runs once live. The SSH library's frontend is TAConnectionFrontend, the
// I/O thread in TAConnectionThread.cpp.
#include "session/TAConnection.h"

#include <algorithm>

#include <unistd.h>

#include "foundation/QSBug3293160Workaround.h"
#include "foundation/QSDateAdditions.h"
#include "foundation/QSFormat.h"
#include "foundation/QSMainThread.h"
#include "foundation/QSWorkerThread.h"
#include "foundation/VarendalLogger.h"
#include "protocol/SC_TAMO_HELLO_MSG.h"
#include "protocol/TANotificationRegistration.h"
#include "session/SSHIOManager.h"
#include "session/TAConnectGUI.h"
#include "session/TAConnectionFrontend.h"
#include "session/TAConnectionServices.h"
#include "session/TAShortcut.h"
#include "tasks/TAChannelPump.h"
#include "tasks/TAGUICallout.h"
#include "tasks/TAPingTask.h"
#include "tasks/TATask.h"
#include "tasks/TATaskDescriptor.h"
#include "tasks/TATaskList.h"

namespace {

// setUp reads this when it picks the pump's descriptors, so a change leaves connections already
// made as they are.
std::atomic<bool> gDebugServerMode{false};

// Built on first use, so it is ready even for a caller that runs during static initialisation.
std::mutex& releaserLock() {
    static std::mutex lock;
    return lock;
}
// Returns a reference into shared state: hold releaserLock() for as long as the reference is used,
// and copy the function out before calling it.
std::function<void(const std::string&)>& releaserSlot() {
    static std::function<void(const std::string&)> releaser;  // guarded by releaserLock()
    return releaser;
}

// The increment comes first, so the first connection gets 1 and the second 2; the atomic keeps
// connections made on different threads from drawing the same number.
std::int32_t nextUniqueId() {
    static std::atomic<std::int32_t> counter{0};
    return ++counter;
}

// The two end states. setState does its closing work on entering either, and refuses to step back
// from them to DisconnectRequested or Disconnecting.
bool endsConnection(TAConnectionState s) {
    return s == TAConnectionState::UnableToConnect || s == TAConnectionState::Disconnected;
}

// A remote path below the home folder; one that begins with "/" stands as it is.
std::string remotePathFromHome(const std::string& home, const std::string& path) {
    if (path.starts_with("/")) return path;
    // With home "/Users/a" or "/Users/a/", "docs" becomes "/Users/a/docs" without a doubled slash.
    // An empty home leaves "docs" relative rather than turning it into "/docs".
    if (home.empty() || home.ends_with("/")) return home + path;
    return home + "/" + path;
}

}  // namespace

// ---- Making and ending ----

TAConnection::TAConnection()
    : uniqueId_(nextUniqueId()),
      ioManager_(std::make_unique<SSHIOManager>()),
      shortcut_(TAShortcut::shortcut()),
      pingInterval_(std::chrono::duration_cast<std::chrono::milliseconds>(TAPingTask::kPingInterval)) {}

// Made in two steps because setUp calls shared_from_this(), which works only once a shared_ptr
// owns the object; the constructor could not do that work.
std::shared_ptr<TAConnection> TAConnection::make(std::shared_ptr<const TATaskHost> host) {
    std::shared_ptr<TAConnection> connection(new TAConnection());
    connection->setUp(std::move(host));
    // std::any_cast needs the exact stored type, so observers have to ask for TATaskConnection*,
    // not TAConnection*. The pointer is raw and does not keep the connection alive.
    TATaskConnection* asTaskConnection = connection.get();
    QSNotificationCenter::defaultCenter().postNotificationName(TAConnectionCreatedNotification, connection.get(),
                                                               {{TAConnectionKey, std::any(asTaskConnection)}});
    return connection;
}

std::shared_ptr<TAConnection> TAConnection::makeOnDescriptors(int fromAgent, int toAgent, Bytes early,
                                                              std::shared_ptr<const TATaskHost> host) {
    // The descriptors and early bytes are stored before setUp, which looks at fromAgent_ to decide
    // what the pump works on. From here on the connection owns both descriptors.
    std::shared_ptr<TAConnection> connection(new TAConnection());
    connection->fromAgent_ = fromAgent;
    connection->toAgent_ = toAgent;
    connection->earlyBytes_ = std::move(early);
    connection->setUp(std::move(host));
    TATaskConnection* asTaskConnection = connection.get();
    QSNotificationCenter::defaultCenter().postNotificationName(TAConnectionCreatedNotification, connection.get(),
                                                               {{TAConnectionKey, std::any(asTaskConnection)}});
    return connection;
}

// The order matters: the pump needs the task list, and the frontend keeps to the pump built just
// before it. Needs an owning shared_ptr.
void TAConnection::setUp(std::shared_ptr<const TATaskHost> host) {
    auto self = shared_from_this();
    taskList_ = TATaskList::initWithConnection(self, std::move(host));
    // Descriptors handed over take precedence over the debug mode. Without them, debug mode uses 0
    // and 1, standard input and output, and otherwise -1 stands for no descriptor.
    const bool debug = debugServerMode();
    if (fromAgent_ >= 0)
        pump_ = std::make_unique<TAChannelPump>(taskList_, fromAgent_, toAgent_);
    else
        pump_ = std::make_unique<TAChannelPump>(taskList_, debug ? 0 : -1, debug ? 1 : -1);
    frontend_ = std::make_unique<TAConnectionFrontend>(*this, *pump_);
    auto services = TAConnectionServices::shared();
    filesCache_ = services->makeFilesCache(*this);
    iconCache_ = services->makeIconCache();
    if (iconCache_) iconCache_->setConnection(self);
    // The hello is what makes a connection live, so its handler is registered before any data can
    // flow. It captures a plain this, which is why the destructor has to remove the observers.
    observeMessageType(this, SC_TAMO_HELLO_MSG::kType, this, notificationCenter_,
                       [this](const TAMessage& message) { helloReceived(message); });
}

// The timer's weak reference no longer locks by now, so no new tick can begin on this object. The
// timer and the observers go first, while the members they use still exist.
TAConnection::~TAConnection() {
    VLOG_DEBUG("Connection %@ at %p will dealloc", name(), static_cast<const void*>(this));
    stopMinuteTimer();
    qs_bug3293160RemoveObserversFromNotificationCenter(this, &QSNotificationCenter::defaultCenter());
    qs_bug3293160RemoveObserversFromNotificationCenter(this, &notificationCenter_);
    // setState gives the name back only after an attempt that never became live; for a connection
    // that was live it happens here.
    releaseDisplayName();
    // Descriptors handed over but never read from are still ours.
    if (!connectCalled_ && fromAgent_ >= 0) {
        ::close(fromAgent_);
        // A negative result means there is nothing left to close on the writing side.
        if (const int fd = pump_->stopWriting(); fd >= 0) ::close(fd);
    }
    if (taskList_) {
        // The list may outlive us in a task's hands; it must not keep
        // observing a centre that goes away with us.
        taskList_->setChunkAvailabilityListener(nullptr);
        taskList_->setConnection(nullptr);
    }
}

void TAConnection::initialize(const std::vector<std::string>& arguments) {
    // The mode is what these arguments say, so that a test can put back
    // the process as it found it.
    gDebugServerMode = std::find(arguments.begin(), arguments.end(), "-debugServerMode") != arguments.end();
}

bool TAConnection::debugServerMode() { return gDebugServerMode.load(); }

// Replaces the earlier releaser. An empty function turns the release off, since releaseDisplayName
// tests for it before calling.
void TAConnection::setDisplayNameReleaser(std::function<void(const std::string&)> releaser) {
    std::lock_guard l(releaserLock());
    releaserSlot() = std::move(releaser);
}

void TAConnection::releaseDisplayName() {
    std::string name = this->name();
    // The empty-name test comes first, so a call made before the name is set does not use up the
    // single release. After that exchange(true) lets just one caller through, whichever threads
    // compete.
    if (name.empty() || displayNameReleased_.exchange(true)) return;
    std::function<void(const std::string&)> releaser;
    {
        // Copied under the lock and called outside it, so a releaser that itself calls
        // setDisplayNameReleaser does not deadlock.
        std::lock_guard l(releaserLock());
        releaser = releaserSlot();
    }
    if (releaser) releaser(name);
}

// ---- State ----

TAConnectionState TAConnection::connectionState() const {
    std::lock_guard l(stateLock_);
    return state_;
}

// Only asks for the end. The step to Disconnected follows when connectionFailedWithErrorMessage
// finds this state.
void TAConnection::disconnect() { setState(TAConnectionState::DisconnectRequested); }

// Checks and stores the new state, then announces it, then does the work that belongs to it.
// stateLock_ covers only the check and the store, because observers and the steps below read the
// state again and must find the lock free.
void TAConnection::setState(int state) {
    const auto newState = static_cast<TAConnectionState>(state);
    {
        std::lock_guard l(stateLock_);
        // Setting the current state again does nothing, so notifications and closing work are not
        // repeated.
        if (state_ == newState) return;
        // A connection that has ended stays ended: a Disconnect asked of a
        // lost one must not leave it "disconnect requested" for good.
        if (endsConnection(state_) && (newState == TAConnectionState::DisconnectRequested ||
                                       newState == TAConnectionState::Disconnecting))
            return;
        state_ = newState;
    }
    if (newState == TAConnectionState::Connected) {
        // Here rather than on the main thread: a close that follows at once
        // must find the connection live.
        hasBeenLive_ = true;
        // elapsedTimeString counts from this moment; until it is set the text is "--".
        std::lock_guard l(propertiesLock_);
        connectDate_ = std::chrono::system_clock::now();
    }
    // Stays null for the states in between, such as Connecting, which post only the state change.
    const char* lifeNotification = nullptr;
    if (newState == TAConnectionState::Connected) lifeNotification = TAConnectionConnectedNotification;
    if (endsConnection(newState)) lifeNotification = TAConnectionWillExitNotification;
    if (lifeNotification) {
        // Posted first on the connection's own centre and then on the application-wide one. Both
        // go out ahead of the general state change, which stays on the connection's own centre.
        postNotificationName(lifeNotification, this, false, true);
        postNotificationName(lifeNotification, this, true, true);
    }
    postNotificationName(TAConnectionStateChangedNotification, this, false, true);

    if (endsConnection(newState)) {
        // Tells a lost connection from a failed attempt. A user who cancels while connecting goes
        // through DisconnectRequested to Disconnected with hasBeenLive_ still false, and so lands
        // in the second branch.
        if (hasBeenLive_) {
            connectionDidClose();
        } else {
            releaseDisplayName();
            announceFailedAttempt(newState);
        }
    }
    if (newState == TAConnectionState::Connected) {
        // The captured reference keeps the connection alive until the main thread has run the
        // block; connectionDidBecomeLive asserts that thread.
        auto self = shared_from_this();
        QSMainThread::perform([self] { self->connectionDidBecomeLive(); });
    }
    // The state is already stored when the I/O side is woken below. The error that the wake-up
    // provokes therefore finds DisconnectRequested and is treated as the requested end, not as a
    // failure.
    if (newState == TAConnectionState::DisconnectRequested) {
        userRequestedCancel_ = true;
        if (toAgent_ >= 0) {
            // The agent ends at the end of its input; the reader then sees ours.
            const int fd = pump_->stopWriting();
            if (fd >= 0) ::close(fd);
        } else {
            // Wakes the thread also while it waits for a full library to drain.
            ioManager_->interrupt();
        }
    }
}

// Turns an error into the right end state: Disconnected after a request or for a connection that
// had been live, UnableToConnect for one that had not, and no change for one already ended.
void TAConnection::connectionFailedWithErrorMessage(const std::string& message) {
    const auto state = connectionState();
    if (state == TAConnectionState::DisconnectRequested) {
        // After a requested disconnect the error is its expected result, so the message is
        // dropped.
        setState(TAConnectionState::Disconnected);
        return;
    }
    // The first reason an ended connection gives is the one the user sees.
    if (state == TAConnectionState::UnableToConnect || state == TAConnectionState::Disconnected) return;
    // Has to come before setState, whose failure path reads the message back in
    // announceFailedAttempt.
    setErrorMessage(message);
    // A connection that worked and is lost is disconnected (its reason
    // kept); "Unable to connect" is for one that never got there.
    setState(hasBeenLive_ ? TAConnectionState::Disconnected : TAConnectionState::UnableToConnect);
}

void TAConnection::announceFailedAttempt(TAConnectionState end) {
    auto shortcut = this->shortcut();
    if (!shortcut) return;
    // An empty message is normal after a cancel, because connectionFailedWithErrorMessage stores
    // none then; the end state picks the replacement text.
    std::string reason = errorMessage();
    if (reason.empty())
        reason = end == TAConnectionState::Disconnected ? "The connection attempt was cancelled."
                                                        : "The connection could not be established.";
    // The block captures the shortcut and the text, not the connection, so it still works if the
    // connection is gone by the time it runs.
    QSMainThread::perform([shortcut, reason] { shortcut->connectionAttemptFailed(reason); });
}

void TAConnection::helloReceived(const TAMessage& message) {
    VLOG_DEBUG("conn rcvd msg %@", message.description());
    // A message of another class is ignored, and the state stays as it was.
    const auto* hello = dynamic_cast<const SC_TAMO_HELLO_MSG*>(&message);
    if (!hello) return;
    // The paths and the version are stored before the state changes: becoming live leads to
    // performShortcut, which resolves remote paths against the home folder.
    setPathToHome(hello->pathToHome());
    setPathToRoot(hello->pathToRoot());
    setRemoteMacOSXVersion(hello->macOSXVersion());
    setState(TAConnectionState::Connected);
    VLOG_DEBUG("set state to TAConnectionStateConnected");
}

void TAConnection::connectionDidBecomeLive() {
    QSMainThread::assertInMainThread(__FILE__, __LINE__);
    // Login is over, so the reference to the dialog is given up; later progress and sheet calls
    // find none and do nothing.
    setGUI(nullptr);
    std::vector<std::shared_ptr<TATask>> pending;
    {
        // Swapped out under the lock and started outside it, so a task whose start adds another
        // pre-connect task does not deadlock. They start in the order they were added, ahead of
        // the ping and the shortcut's own task.
        std::lock_guard l(preconnectTasksLock_);
        pending.swap(preconnectTasks_);
    }
    auto self = shared_from_this();
    for (const auto& task : pending) {
        // These tasks were queued before the connection was live, so each is given it before it
        // starts.
        task->setConnection(self);
        task->start();
    }
    // A first ping at once: the SSH layer sizes its receive window by the
    // round trip it measures.
    TATask::taskWithConnection<TAPingTask>(self)->start();
    // Started after the first ping, which the timer's count of sent pings does not include.
    startMinuteTimer();
    performShortcut(shortcut());
}

// Runs from setState on whichever thread reported the end, and only for a connection that had been
// live.
void TAConnection::connectionDidClose() {
    {
        std::lock_guard l(propertiesLock_);
        // Freezes elapsedTimeString, which otherwise counts up to the present.
        disconnectDate_ = std::chrono::system_clock::now();
    }
    if (iconCache_) iconCache_->setConnection(nullptr);
    stopMinuteTimer();
    VLOG_DEBUG("minute timer killed");
}

// Holds the task until connectionDidBecomeLive collects it; null is ignored.
void TAConnection::addPreconnectTask(const std::shared_ptr<TATask>& task) {
    if (!task) return;
    std::lock_guard l(preconnectTasksLock_);
    preconnectTasks_.push_back(task);
}

// ---- The shortcut's action ----

void TAConnection::performShortcut(const std::shared_ptr<TAShortcut>& shortcut) {
    // Opens the files window and then starts at most one transfer. Needs the home path from the
    // hello, since relative remote paths are resolved against it.
    QSMainThread::assertInMainThread(__FILE__, __LINE__);
    if (!shortcut) return;
    auto self = shared_from_this();
    auto services = TAConnectionServices::shared();
    const std::string home = pathToHome().value_or("");

    std::optional<std::string> path = shortcut->relativePath();
    // An empty path counts as none, so the window is asked for without a path instead of with the
    // bare home folder.
    if (path && !path->empty()) path = remotePathFromHome(home, *path);
    else path.reset();
    services->showFilesWindow(self, path);

    std::shared_ptr<TATask> task;
    auto uploads = shortcut->localUploadPaths();
    auto downloads = shortcut->remoteDownloadPaths();
    // Uploads take precedence: a shortcut that names both uploads and downloads only uploads.
    // Empty lists count as absent.
    if (uploads && !uploads->empty()) {
        auto destination = shortcut->remoteUploadDestination();
        task = services->makeUploadTask(self, *uploads,
                                        destination ? remotePathFromHome(home, *destination) : home);
    } else if (downloads && !downloads->empty()) {
        std::vector<std::string> remotePaths;
        for (const auto& p : *downloads) remotePaths.push_back(remotePathFromHome(home, p));
        // A local path, so it is passed on as it stands and not resolved against the remote home;
        // without one the preferred download folder is used.
        auto destination = shortcut->localDownloadDestination();
        task = services->makeReceiveTask(self, remotePaths,
                                         destination ? *destination : services->preferredDownloadPath());
    }
    if (!task) return;
    // With a stored answer to conflicts both properties are set before the start, so the task has
    // them from its first step.
    if (auto code = shortcut->conflictResolution()) {
        task->descriptor()->setProperty(true, TAResumeTransferPreauthorized);
        task->descriptor()->setProperty(*code, TAConflictResolutionTypeKey);
    }
    // The shortcut and the observers learn of the task before it starts, so they can follow it
    // from the beginning. The notification carries a shared_ptr<TATask>, and an any_cast has to
    // name that type.
    TAShortcut::noteTaskCreated(shortcut, task);
    QSNotificationCenter::defaultCenter().postNotificationName(TAConnectionTaskCreatedForShortcutNotification,
                                                               shortcut.get(), {{TAConnectionTaskKey, std::any(task)}});
    task->start();
}

// ---- Notifications ----

void TAConnection::addObserver(TAConnectionObserver* observer) {
    if (!observer) return;
    using Callback = void (TAConnectionObserver::*)(TAConnection&);
    // Pairs each notification with the observer method it calls. The subscriptions name this
    // connection as the object, which matches what setState and setProgressString post.
    const std::pair<const char*, Callback> callbacks[] = {
        {TAConnectionStateChangedNotification, &TAConnectionObserver::tamoConnectionStateChanged},
        {TAConnectionProgressChangedNotification, &TAConnectionObserver::tamoConnectionProgressChanged},
        {TAConnectionConnectedNotification, &TAConnectionObserver::tamoConnectionConnected},
        {TAConnectionWillExitNotification, &TAConnectionObserver::tamoConnectionWillExit},
    };
    // The closure holds plain pointers to the connection and the observer, so it must not be
    // called once either is gone.
    for (const auto& [name, callback] : callbacks)
        notificationCenter_.addObserver(observer, name, this,
                                        [this, observer, callback = callback](const QSNotification&) {
                                            (observer->*callback)(*this);
                                        });
    qs_bug3293160AddObserver(this, observer, notificationCenter_);
}

void TAConnection::removeObserver(TAConnectionObserver* observer) { notificationCenter_.removeObserver(observer); }

void TAConnection::postNotificationName(const std::string& name, const void* object, bool appWide, bool inMainThread,
                                        std::map<std::string, std::any> userInfo) {
    QSNotification notification{name, object, std::move(userInfo)};
    // Posts at once on the calling thread, so observers of such a post run on that thread and must
    // not assume the main one.
    if (!inMainThread) {
        (appWide ? QSNotificationCenter::defaultCenter() : notificationCenter_).postNotification(notification);
        return;
    }
    // The connection stays alive until the post has run.
    auto self = shared_from_this();
    // The block reaches the private centre through self, whose reference was taken above.
    // shared_from_this() throws once the last owner has gone, so this path cannot be used from the
    // destructor.
    QSMainThread::perform([self, appWide, notification = std::move(notification)] {
        (appWide ? QSNotificationCenter::defaultCenter() : self->notificationCenter_).postNotification(notification);
    });
}

// ---- Texts ----

std::string TAConnection::stateString() const {
    switch (connectionState()) {
        case TAConnectionState::Ready: return "Ready to connect.";
        case TAConnectionState::Connecting: return "Connecting...";
        case TAConnectionState::UnableToConnect: return "Unable to connect.";
        case TAConnectionState::Connected: return "Connected.";
        case TAConnectionState::DisconnectRequested:
        case TAConnectionState::Disconnecting: return "Disconnecting...";
        case TAConnectionState::Disconnected: return "Disconnected.";
    }
    // Reached only by a value without a case above, which is possible because setState casts
    // whatever integer it is given.
    return "Internal error.";
}

std::string TAConnection::elapsedTimeString() const {
    // Without a connect date the connection has never been live, so there is no time to show.
    auto from = connectDate();
    if (!from) return "--";
    // Connected at 12:00:00 and disconnected at 12:01:30 gives 90 seconds for good; while there is
    // no disconnect date the value grows with each call.
    auto to = disconnectDate().value_or(std::chrono::system_clock::now());
    return qs_elapsedTimeString(std::chrono::duration<double>(to - *from).count());
}

std::string TAConnection::activityString() const {
    // The counts are read once, so the tests and the text below work on the same numbers even
    // while tasks change.
    const std::size_t u = taskList_->uploadCount(), d = taskList_->downloadCount(),
                      q = taskList_->queuedFileTransferCount();
    if (u == 0 && d == 0 && q == 0) return "--";
    // Two downloads, one upload and three queued transfers give "2 DL, 1 UL, 3 Q". A part whose
    // count is zero is left out, and the comma appears only after an earlier part.
    std::string text;
    if (d > 0) text += qsFormat("%d DL", int(d));
    if (u > 0) text += qsFormat("%@ %d UL", d > 0 ? "," : "", int(u));
    if (q > 0) text += qsFormat("%@ %d Q", (d > 0 || u > 0) ? "," : "", int(q));
    return text;
}

std::string TAConnection::progressString() const {
    std::lock_guard l(stateLock_);
    return progressString_;
}

void TAConnection::setProgressString(const std::string& text) {
    {
        std::lock_guard l(stateLock_);
        progressString_ = text;
    }
    // Posted after the lock is released: this post runs on the calling thread, and an observer
    // that calls progressString() needs the same lock.
    postNotificationName(TAConnectionProgressChangedNotification, this, false, false);
}

std::size_t TAConnection::totalTransferCount() const { return taskList_->totalTransferCount(); }

// ---- Accessors ----

std::shared_ptr<TABaseTaskList> TAConnection::taskList() const { return taskList_; }

std::string TAConnection::hostname() const { return shortcut()->hostname().value_or(""); }

void TAConnection::noteRoundTrip(std::chrono::microseconds roundTrip) {
    // The back end is set before the agent runs, so before any ping.
    if (auto backend = ioManager_->backend()) backend->noteRoundTrip(roundTrip);
}

// The getter returns a copy made under the lock, because a reference would be read after the lock
// is gone. The setter takes its value by copy and moves it in.
#define TA_GUARDED_ACCESSORS(Type, getter, setter, member)         \
    Type TAConnection::getter() const {                            \
        std::lock_guard l(propertiesLock_);                        \
        return member;                                             \
    }                                                              \
    void TAConnection::setter(Type value) {                        \
        std::lock_guard l(propertiesLock_);                        \
        member = std::move(value);                                 \
    }

// The accessors written out here follow the same locking as the macro, but their setters take a
// const reference. Two calls in a row are two separate locks, so values read that way need not
// belong together.
std::string TAConnection::name() const {
    std::lock_guard l(propertiesLock_);
    return name_;
}
void TAConnection::setName(const std::string& name) {
    std::lock_guard l(propertiesLock_);
    name_ = name;
}
TAConnectionColor TAConnection::color() const {
    std::lock_guard l(propertiesLock_);
    return color_;
}
void TAConnection::setColor(const TAConnectionColor& color) {
    std::lock_guard l(propertiesLock_);
    color_ = color;
}
std::string TAConnection::command() const {
    std::lock_guard l(propertiesLock_);
    return command_;
}
void TAConnection::setCommand(const std::string& command) {
    std::lock_guard l(propertiesLock_);
    command_ = command;
}
std::string TAConnection::errorMessage() const {
    std::lock_guard l(propertiesLock_);
    return errorMessage_;
}
void TAConnection::setErrorMessage(const std::string& message) {
    std::lock_guard l(propertiesLock_);
    errorMessage_ = message;
}
std::string TAConnection::remoteArchitecture() const {
    std::lock_guard l(propertiesLock_);
    return remoteArchitecture_;
}
void TAConnection::setRemoteArchitecture(const std::string& architecture) {
    std::lock_guard l(propertiesLock_);
    remoteArchitecture_ = architecture;
}
TA_GUARDED_ACCESSORS(int, colorIndex, setColorIndex, colorIndex_)
TA_GUARDED_ACCESSORS(std::shared_ptr<TAConnectGUI>, gui, setGUI, gui_)
TA_GUARDED_ACCESSORS(std::optional<std::string>, pathToHome, setPathToHome, pathToHome_)
TA_GUARDED_ACCESSORS(std::optional<std::string>, pathToRoot, setPathToRoot, pathToRoot_)
TA_GUARDED_ACCESSORS(std::int32_t, remoteMacOSXVersion, setRemoteMacOSXVersion, remoteMacOSXVersion_)
TA_GUARDED_ACCESSORS(int, initiallyDetectedDarwinVersion, setInitiallyDetectedDarwinVersion,
                     initiallyDetectedDarwinVersion_)
#undef TA_GUARDED_ACCESSORS

std::shared_ptr<TAShortcut> TAConnection::shortcut() const {
    std::lock_guard l(propertiesLock_);
    return shortcut_;
}
void TAConnection::setShortcut(std::shared_ptr<TAShortcut> shortcut) {
    std::lock_guard l(propertiesLock_);
    // Null is replaced in the same way as the constructor fills the field, because hostname() and
    // shortcutPassword() use the shortcut without testing it.
    shortcut_ = shortcut ? std::move(shortcut) : TAShortcut::shortcut();
}
std::optional<std::string> TAConnection::shortcutPassword() const {
    std::lock_guard l(propertiesLock_);
    // Reads the field directly, since shortcut() would take propertiesLock_ a second time while it
    // is held here.
    return shortcut_->password();
}
int TAConnection::authType() const { return frontend_->authType(); }
std::shared_ptr<PuttyPublicKeyImporter> TAConnection::sshKeyImporter() const { return frontend_->sshKeyImporter(); }
SSHFrontend& TAConnection::sshFrontend() { return *frontend_; }
std::optional<std::chrono::system_clock::time_point> TAConnection::connectDate() const {
    std::lock_guard l(propertiesLock_);
    return connectDate_;
}
std::optional<std::chrono::system_clock::time_point> TAConnection::disconnectDate() const {
    std::lock_guard l(propertiesLock_);
    return disconnectDate_;
}

// ---- The task list's listener; the agent upload's progress ----

void TAConnection::outgoingChunksAvailable() { ioManager_->outgoingDataIsAvailable(); }

void TAConnection::outgoingChunksEmpty() { ioManager_->outgoingDataIsUnavailable(); }

void TAConnection::uploadProgressPercentage(double percentage) {
    // connectionDidBecomeLive clears the dialog, so progress that arrives without one is dropped.
    if (auto dialog = gui()) dialog->updateFirstUseInstallCompletionPercentage(percentage);
}

// ---- The minute timer ----

struct TAConnection::MinuteTimer {
    // The timer's data is shared by the connection and the timer thread's closure, so the thread
    // can still use it after the connection has gone.
    std::mutex lock;
    std::condition_variable changed;
    std::chrono::milliseconds interval;      // guarded by lock
    std::chrono::milliseconds busyInterval;  // guarded by lock
    bool stopped = false;                    // guarded by lock
    // Has to be joined or detached before it is destroyed, since destroying a joinable std::thread
    // ends the process; stopMinuteTimer does one or the other.
    std::thread thread;
};

void TAConnection::setPingInterval(std::chrono::milliseconds interval) {
    // Lock order is timerLock_ first, then the timer's own lock; keep it wherever both are held.
    // The value is also kept in the connection, for a timer that starts later.
    std::lock_guard l(timerLock_);
    pingInterval_ = interval;
    if (!minuteTimer_) return;
    std::lock_guard t(minuteTimer_->lock);
    minuteTimer_->interval = interval;
    // Wakes the thread, whose wait sees the changed interval and begins anew with it, so a shorter
    // value does not have to wait for the old one to run out.
    minuteTimer_->changed.notify_all();
}

void TAConnection::setBusyPingInterval(std::chrono::milliseconds interval) {
    std::lock_guard l(timerLock_);
    busyPingInterval_ = interval;
    if (!minuteTimer_) return;
    std::lock_guard t(minuteTimer_->lock);
    // As with the idle interval, a running timer takes this up at once and a later one copies it
    // when it starts.
    minuteTimer_->busyInterval = interval;
    minuteTimer_->changed.notify_all();
}

void TAConnection::startMinuteTimer() {
    std::lock_guard l(timerLock_);
    // timerStopped_ is never cleared here. A connection that ends before the main thread runs
    // connectionDidBecomeLive therefore gets no timer afterwards, and a second start does not make
    // a second thread.
    if (timerStopped_ || minuteTimer_) return;
    auto timer = std::make_shared<MinuteTimer>();
    timer->interval = pingInterval_;
    timer->busyInterval = busyPingInterval_;
    // Weak, so the timer does not keep its own connection alive.
    std::weak_ptr<TAConnection> weak = weak_from_this();
    timer->thread = QSWorkerThread::start("minute timer", [timer, weak] {
        using Clock = std::chrono::steady_clock;
        std::unique_lock l(timer->lock);
        Clock::time_point lastTick = Clock::now();
        while (!timer->stopped) {
            // Woken at the busy interval, it ticks then only while something
            // waits on the peer, else once the idle interval has passed.
            const auto interval = timer->interval, busyInterval = timer->busyInterval;
            // True means stopped or an interval changed, and the loop starts over and tests
            // stopped again. False means the time ran out, which is the only way to a tick; a
            // spurious wake-up goes back to waiting.
            if (timer->changed.wait_for(l, std::min(interval, busyInterval), [&] {
                    return timer->stopped || timer->interval != interval || timer->busyInterval != busyInterval;
                }))
                continue;
            // The lock must be free here. If self turns out to be the last reference, the
            // destructor runs on this very thread and stopMinuteTimer takes the same lock.
            l.unlock();
            if (auto self = weak.lock()) {
                // With an idle interval of 60 s and a busy one of 10 s, say, the thread wakes
                // every 10 s. It ticks at each wake while a task waits, otherwise at the sixth,
                // once 60 s have passed.
                if (Clock::now() - lastTick >= interval || self->waitsOnPeer()) {
                    lastTick = Clock::now();
                    self->minuteTimerFired();
                }
            }
            // By now self has been released, so a destructor it set off has finished. The lock is
            // taken again because the loop condition reads stopped.
            l.lock();
        }
    }, {});
    minuteTimer_ = std::move(timer);
}

bool TAConnection::waitsOnPeer() const {
    if (!taskList_) return false;
    // Pings do not count, or a ping still running would by itself keep the timer at the busy
    // interval.
    for (const auto& task : taskList_->tasks())
        if (task->running() && !dynamic_cast<const TAPingTask*>(task.get())) return true;
    return false;
}

void TAConnection::stopMinuteTimer() {
    std::shared_ptr<MinuteTimer> timer;
    {
        // The timer is moved out under timerLock_, so a second caller finds none and returns, and
        // the join below does not block setPingInterval or setBusyPingInterval.
        std::lock_guard l(timerLock_);
        timerStopped_ = true;
        timer = std::move(minuteTimer_);
    }
    if (!timer) return;
    {
        // Set under the timer's lock, so the change cannot fall between the thread's test of
        // stopped and its sleep, where the wake-up would be lost.
        std::lock_guard l(timer->lock);
        timer->stopped = true;
        timer->changed.notify_all();
    }
    // The timer's own thread may hold the last reference for a moment; it
    // then ends by itself.
    if (timer->thread.get_id() == std::this_thread::get_id()) timer->thread.detach();
    else if (timer->thread.joinable()) timer->thread.join();
}

void TAConnection::minuteTimerFired() {
    // Runs on the timer's thread. A connection that is not connected is neither judged nor pinged.
    if (!isConnected()) return;
    // A peer that has gone silent (its processes stopped, the link dropped
    // without a word) is noticed here: a tick after which a ping had gone
    // out and nothing at all has come back since the tick before is a
    // missed ping, and after kMissedPingsBeforeLost of them in a row the
    // connection is lost. Any bytes count as an answer, so a ping waiting
    // behind a long download is no miss.
    const std::uint64_t received = frontend_->bytesReceived();
    const std::uint64_t sent = pingsSent_.load();
    // Suppose the last tick stored 500 bytes and 4 pings, and the limit is 3. Ticks that find 500
    // and 5, 6, then 7 pings count one, two and three misses, and the third gives up. A tick at
    // 501 bytes sets the count back to 0, as does one before which the main thread sent no ping.
    if (received == bytesReceivedAtLastTick_ && sent != pingsSentAtLastTick_) {
        if (++missedPings_ >= missedPingLimit_.load()) {
            VLOG_ALWAYS("Connection %@: no answer to %d pings; the connection is lost.", name(), missedPings_);
            // Set before the interrupt, so the woken I/O side can find the reason. The state is
            // not changed here, and no further ping is sent.
            pingDeadlinePassed_ = true;
            ioManager_->interrupt();
            return;
        }
    } else {
        missedPings_ = 0;
    }
    // Both marks move at each tick that goes on, so every comparison covers just the time since
    // the tick before.
    bytesReceivedAtLastTick_ = received;
    pingsSentAtLastTick_ = sent;
    auto self = shared_from_this();
    QSMainThread::perform([self] {
        // Asked again because the connection may have ended between the tick and this block.
        if (!self->isConnected()) return;
        TATask::taskWithConnection<TAPingTask>(self)->start();
        // Counted only once the ping has been started, so a main thread that is held up does not
        // make the peer look silent.
        ++self->pingsSent_;
    });
}

// Applies from the next silent tick on, which reads the limit afresh; a limit of 1 or less gives
// up at the first missed ping.
void TAConnection::setMissedPingLimit(int limit) { missedPingLimit_ = limit; }
