// One login to one remote machine: the SSH session (through its I/O
// manager), the task list of the multiplexed protocol that runs over it, a
// private notification centre, the browser's listing and icon caches, and
// the shortcut it was made from. It owns the SSH library's frontend
// (TAConnectionFrontend), and is the task list's chunk-availability
// listener and the start-up conversation's channel. Connections are made
// only by the connection registry. The windows see it through the
// narrower TAWindowConnection.
//
// Ownership: held by std::shared_ptr (the registry owns the open ones).
// While its I/O thread runs, the thread holds the connection too. It owns
// its task list, caches, channel pump, SSH frontend, I/O manager and
// shortcut; tasks and the task list refer to it weakly.
//
// Threads: the I/O thread opens the session, runs the start-up
// conversation, reads and routes chunks (receipts, hello, the receiving
// side of tasks) and writes queued ones; on it alone the SSH library calls
// the frontend, and the start-up channel I/O runs. The main thread runs
// connectionDidBecomeLive, performShortcut and the observers of the state
// notifications. Any thread may call setState, disconnect and the
// accessors; each member below says what guards it.
//
// States: 0 ready, 1 connecting, 2 unable to connect, 3 connected,
// 4 disconnect requested, 5 disconnecting, 6 disconnected. 2 and 6 end a
// connection: TAConnectionWillExitNotification makes the registry drop it
// and the task list fail its tasks. Every end of the I/O thread reaches one
// of them: a disconnect of a live connection ends in 6, and so does a
// connection that was live and is lost (with the reason kept in
// errorMessage); one that never became live and fails ends in 2.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/QSBytes.h"
#include "foundation/QSNotificationCenter.h"
#include "session/TAWindowConnection.h"
#include "tasks/TABaseTaskList.h"
#include "tasks/TATaskConnection.h"

class PuttyPublicKeyImporter;
class SSHFrontend;
class SSHIOManager;
class TAConnection;
class TAChannelPump;
class TAConnectGUI;
class TAConnectionFrontend;
class TAFilesCacheBase;
class TAIconCacheBase;
class TAMessage;
class TAShortcut;
class TATask;
class TATaskHost;
class TATaskList;

// The user default of accepted host keys: host ("[host]:port" for ports
// other than 22) -> "<type> <base64>".
inline constexpr const char* TAKnownHostsDefaultsKey = "knownHosts";

// TAWindowConnection is the first base, so that a pointer to it (or to
// the TATaskConnection in it) is the connection's own address: the
// notifications name the connection by that address.
class TAConnection final : public TAWindowConnection,
                           public ChunkAvailabilityListener,
                           public std::enable_shared_from_this<TAConnection> {
public:
    // The command the session runs unless the registry sets another.
    static constexpr const char* kDefaultCommand = "/bin/sh";
    // The start-up writes wait while the library holds more than this.
    static constexpr std::size_t kMaxBytesHeldWhileWriting = 2048;

    // Failure texts of the connection itself.
    static constexpr const char* kConnectionLostText = "The connection has been lost.";
    static constexpr const char* kConnectionRefusedText = "Connection refused";
    static constexpr const char* kRemoteClosedText = "The remote computer has closed the connection";
    // The status while the user decides on the server's fingerprint.
    static constexpr const char* kFingerprintWaitsText = "Waiting for you to check the remote computer's fingerprint...";
    static constexpr const char* kCannotOpenText = "Tamo could not open the connection.";
    static constexpr const char* kUnrecoverableErrorFormat =
        "Tamo encountered an unrecoverable error while attempting to connect: %@";

    // A new connection, not yet connecting (the registry's maker). Its task
    // list has the host (the headless application host when none). Posts
    // TAConnectionCreatedNotification on the default centre.
    static std::shared_ptr<TAConnection> make(std::shared_ptr<const TATaskHost> host = nullptr);
    // A connection whose protocol runs on two descriptors instead of SSH:
    // an agent the caller started and read the start line of (`early`:
    // bytes that came after it). connect() reads and writes them on two
    // threads; the end of input ends the connection (state 6), and
    // disconnect stops writing, which ends the agent. The descriptors are
    // the connection's from then on. Window tests drive the agent so.
    static std::shared_ptr<TAConnection> makeOnDescriptors(int fromAgent, int toAgent, Bytes early,
                                                           std::shared_ptr<const TATaskHost> host = nullptr);
    ~TAConnection() override;
    TAConnection(const TAConnection&) = delete;
    TAConnection& operator=(const TAConnection&) = delete;

    // ---- Process-wide settings ----
    // Reads the process arguments once: "-debugServerMode" makes every
    // connection speak the protocol on this process's standard input and
    // output instead of through SSH.
    static void initialize(const std::vector<std::string>& arguments);
    static bool debugServerMode();
    // Frees a display name in the registry (installed by the registry):
    // called when a connection that never became live ends, and when a
    // connection goes away.
    static void setDisplayNameReleaser(std::function<void(const std::string&)> releaser);

    // ---- Life ----
    // Starts the I/O thread (once).
    void connect() override;
    // Asks the connection to end: state 4.
    void disconnect() override;
    TAConnectionState connectionState() const override;
    // Waits until the I/O thread has ended (quit, tests); false on timeout.
    bool waitUntilThreadFinished(std::chrono::milliseconds timeout);
    // A task given this connection and started once the connection is live.
    void addPreconnectTask(const std::shared_ptr<TATask>& task) override;
    // Runs a shortcut's action on the live connection: a files window, an
    // upload or a download (main thread).
    void performShortcut(const std::shared_ptr<TAShortcut>& shortcut);

    // ---- Notifications ----
    // Registers the observer's four callbacks on the connection's centre.
    // The observer must be removed before it goes away.
    void addObserver(TAConnectionObserver* observer) override;
    void removeObserver(TAConnectionObserver* observer) override;
    // Posts on the default centre when appWide, else on the own one; in the
    // main thread means handed to it without waiting.
    void postNotificationName(const std::string& name, const void* object, bool appWide, bool inMainThread,
                              std::map<std::string, std::any> userInfo = {});

    // ---- Texts for the windows ----
    std::string stateString() const;
    // "--" before connecting, else the time from connecting to closing (or now).
    std::string elapsedTimeString() const;
    // "2 DL, 1 UL, 3 Q"; "--" when nothing moves.
    std::string activityString() const;
    std::string progressString() const override;
    void setProgressString(const std::string& text);
    std::size_t totalTransferCount() const;

    // ---- TATaskConnection ----
    std::int32_t uniqueId() const override { return uniqueId_; }
    std::string name() const override;
    QSNotificationCenter& notificationCenter() override { return notificationCenter_; }
    std::shared_ptr<TABaseTaskList> taskList() const override;
    std::string hostname() const override;
    void noteRoundTrip(std::chrono::microseconds roundTrip) override;
    const std::shared_ptr<TATaskList>& clientTaskList() const override { return taskList_; }

    // ---- Accessors (any thread; guarded by propertiesLock_) ----
    std::shared_ptr<TAFilesCacheBase> filesCache() const override { return filesCache_; }
    std::shared_ptr<TAIconCacheBase> iconCache() const override { return iconCache_; }
    std::optional<std::chrono::system_clock::time_point> connectDate() const;
    std::optional<std::chrono::system_clock::time_point> disconnectDate() const;
    void setName(const std::string& name);
    TAConnectionColor color() const override;
    void setColor(const TAConnectionColor& color);
    int colorIndex() const override;
    void setColorIndex(int index);
    std::shared_ptr<TAConnectGUI> gui() const;
    void setGUI(std::shared_ptr<TAConnectGUI> gui) override;
    std::string command() const;
    void setCommand(const std::string& command);
    std::string errorMessage() const override;
    void setErrorMessage(const std::string& message) override;
    std::optional<std::string> pathToHome() const override;
    void setPathToHome(std::optional<std::string> path);
    std::optional<std::string> pathToRoot() const override;
    void setPathToRoot(std::optional<std::string> path);
    std::int32_t remoteMacOSXVersion() const override;
    void setRemoteMacOSXVersion(std::int32_t version);
    // The shortcut the connection was made from. The connect dialog sets
    // host, port, user and password on it before connect, and a re-entered
    // password while the I/O thread waits for it.
    std::shared_ptr<TAShortcut> shortcut() const override;
    void setShortcut(std::shared_ptr<TAShortcut> shortcut);
    // The shortcut's password, read under the lock that guards it.
    std::optional<std::string> shortcutPassword() const;
    int initiallyDetectedDarwinVersion() const;
    void setInitiallyDetectedDarwinVersion(int version);
    std::string remoteArchitecture() const;
    void setRemoteArchitecture(const std::string& architecture);
    // What the SSH library told the frontend of the login.
    int authType() const override;
    std::shared_ptr<PuttyPublicKeyImporter> sshKeyImporter() const;
    SSHIOManager& ioManager() { return *ioManager_; }
    // The frontend the SSH library calls (on the I/O thread).
    SSHFrontend& sshFrontend();

    // ---- State (any thread) ----
    int state() const { return static_cast<int>(connectionState()); }
    void setState(int state);
    void setState(TAConnectionState state) override { setState(static_cast<int>(state)); }
    // The session failed with that reason: it becomes the error message
    // unless the connection has ended already, and the connection ends.
    void connectionFailedWithErrorMessage(const std::string& message);

    // ---- ChunkAvailabilityListener (any thread) ----
    void outgoingChunksAvailable() override;
    void outgoingChunksEmpty() override;
    // The agent upload's progress, passed on to the connect dialog.
    void uploadProgressPercentage(double percentage);

    // ---- Start-up channel (I/O thread, during the start-up conversation) ----
    // Sends all the bytes; returns their count once the library holds no
    // more than kMaxBytesHeldWhileWriting. Throws TAConnectionCancelledException
    // when a disconnect was asked for meanwhile.
    std::size_t write(std::span<const std::uint8_t> bytes);
    std::size_t write(const std::string& text);
    // Waits for at least one byte, then copies up to `maximum` of those
    // received (never waits for more). Throws as write does.
    std::size_t read(std::uint8_t* buffer, std::size_t maximum);
    // Puts bytes back in front of what has been received: the next read,
    // or the protocol once the conversation ends, sees them first.
    void readPushBack(std::span<const std::uint8_t> bytes);
    // What the remote side wrote to standard error before the protocol
    // started (its last TAShellChannel::kMaxErrorOutput bytes).
    const std::string& startupErrorOutput() const;
    // A disconnect was asked for: the state becomes 6 and the answer is true.
    bool checkCanceled();

    // ---- Timers ----
    // How often a live connection pings its agent (tests shorten it).
    void setPingInterval(std::chrono::milliseconds interval);
    // Pings in a row that may go without anything received before the
    // connection counts as lost ("The connection has been lost.", its
    // tasks failed so that they can resume on a later connection).
    static constexpr int kMissedPingsBeforeLost = 3;
    void setMissedPingLimit(int limit);
    // While requests or transfers wait on the peer, it is pinged this often
    // instead, so that a silent peer is noticed within three of these
    // (under 30 s) rather than three idle intervals (tests shorten it).
    static constexpr std::chrono::seconds kBusyPingInterval{7};
    void setBusyPingInterval(std::chrono::milliseconds interval);

private:
    TAConnection();
    void setUp(std::shared_ptr<const TATaskHost> host);
    void runIOLoopInNewThread();
    void runIOLoop();
    void runServerDebugLoops();
    void runDescriptorLoops();
    void runStartupConversation();
    void startupNetworkEvent();
    void startProtocol();
    void threadFinished();
    void helloReceived(const TAMessage& message);
    void connectionDidBecomeLive();
    void connectionDidClose();
    void startMinuteTimer();
    void stopMinuteTimer();
    void minuteTimerFired();
    // Whether a task other than a ping is running: a request or transfer
    // that waits on the peer.
    bool waitsOnPeer() const;
    void releaseDisplayName();
    // Tells the shortcut (on the main thread) that this connection ended,
    // in `end`, before it became live, with the reason.
    void announceFailedAttempt(TAConnectionState end);

    const std::int32_t uniqueId_;
    QSNotificationCenter notificationCenter_;
    std::shared_ptr<TATaskList> taskList_;        // made once, then read from any thread
    std::unique_ptr<TAChannelPump> pump_;          // made once; its reading side is the I/O thread's
    std::unique_ptr<TAConnectionFrontend> frontend_;  // made once, after the pump it refers to
    std::shared_ptr<TAFilesCacheBase> filesCache_; // made once
    std::shared_ptr<TAIconCacheBase> iconCache_;   // made once
    std::unique_ptr<SSHIOManager> ioManager_;      // I/O thread (its pipe: any thread)

    mutable std::recursive_mutex stateLock_;
    TAConnectionState state_ = TAConnectionState::Ready;  // guarded by stateLock_
    std::string progressString_;                          // guarded by stateLock_

    mutable std::mutex propertiesLock_;
    std::string name_;                                     // guarded by propertiesLock_
    TAConnectionColor color_;                              // guarded by propertiesLock_
    int colorIndex_ = 0;                                   // guarded by propertiesLock_
    std::shared_ptr<TAConnectGUI> gui_;                    // guarded by propertiesLock_
    std::string command_ = kDefaultCommand;                // guarded by propertiesLock_
    std::string errorMessage_;                             // guarded by propertiesLock_
    std::optional<std::string> pathToHome_, pathToRoot_;   // guarded by propertiesLock_
    std::int32_t remoteMacOSXVersion_ = 0;                 // guarded by propertiesLock_
    std::shared_ptr<TAShortcut> shortcut_;                 // guarded by propertiesLock_ (its password too)
    int initiallyDetectedDarwinVersion_ = 0;               // guarded by propertiesLock_
    std::string remoteArchitecture_;                       // guarded by propertiesLock_
    std::optional<std::chrono::system_clock::time_point> connectDate_, disconnectDate_;  // guarded by propertiesLock_
    std::atomic<bool> hasBeenLive_{false};
    // The display name goes back to the registry once: a name freed twice
    // could be another connection's by then.
    std::atomic<bool> displayNameReleased_{false};

    std::mutex preconnectTasksLock_;
    std::vector<std::shared_ptr<TATask>> preconnectTasks_;  // guarded by preconnectTasksLock_

    std::atomic<bool> userRequestedCancel_{false};
    std::atomic<bool> connectCalled_{false};
    std::mutex threadLock_;
    std::condition_variable threadChanged_;
    bool threadRunning_ = false;      // guarded by threadLock_
    // The descriptors of a connection made on them (-1: SSH); set before setUp, then read-only.
    int fromAgent_ = -1;
    int toAgent_ = -1;
    Bytes earlyBytes_;                // routed when the loops start

    // The ping timer's thread shares its state with us, so it never touches
    // a connection that has gone away under it.
    struct MinuteTimer;
    std::mutex timerLock_;
    std::chrono::milliseconds pingInterval_;     // guarded by timerLock_
    std::chrono::milliseconds busyPingInterval_{kBusyPingInterval};  // guarded by timerLock_
    bool timerStopped_ = false;                  // guarded by timerLock_
    std::shared_ptr<MinuteTimer> minuteTimer_;   // guarded by timerLock_

    // The ping deadline. Counted by the frontend (the bytes received) and
    // the main thread, judged on the timer's thread (the last three are its
    // own).
    std::atomic<std::uint64_t> pingsSent_{0};
    std::atomic<int> missedPingLimit_{kMissedPingsBeforeLost};
    std::atomic<bool> pingDeadlinePassed_{false};  // set by the timer, ends the I/O thread's loop
    std::uint64_t bytesReceivedAtLastTick_ = 0;
    std::uint64_t pingsSentAtLastTick_ = 0;
    int missedPings_ = 0;
};

// Thrown by the start-up channel when a disconnect was asked for while it waited.
class TAConnectionCancelledException : public std::runtime_error {
public:
    TAConnectionCancelledException() : std::runtime_error("cancelled") {}
};
