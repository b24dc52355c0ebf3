// The real agent, TamoTool of this build tree, running on pipes for one
// test: a temporary HOME, LC_ALL=C, and a volumes folder with "Boot" → "/"
// and "Test" → a temporary tree the test fills. The harness waits for the
// start line, then drives the agent with the application's own task list
// through a channel pump: a reader thread cuts and routes the agent's
// chunks into it, a writer thread sends what it queues. The agent is killed
// (by its pid) when the harness goes away.
//
// Threads: requests may be sent from the test's thread; chunk observers
// and task replies run on the harness's reader thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/QSBytes.h"
#include "foundation/QSNotificationCenter.h"
#include "protocol/TAChunk.h"
#include "protocol/TAMessage.h"
#include "tasks/TAChannelPump.h"
#include "tasks/TARequestResponseTask.h"
#include "tasks/TATaskConnection.h"
#include "tasks/TATaskHost.h"
#include "tasks/TATaskList.h"
#include "testing/TempDir.h"

namespace tamo::testing {

// A request to the agent that records what comes back: the payload of
// every chunk of a reply stream (one record per chunk for a listing), or
// the reply messages. Done at the end of the stream, or at the first reply
// when no stream is expected, or at a failure.
class AgentRequest : public TARequestResponseTask {
public:
    // `streamType`: the type of the reply stream to take chunk by chunk
    // (1210 for a listing); 0 for a plain reply. `endMessageFollows`: the
    // stream is followed by an end message (success, failure or cancel
    // confirmation, as a transfer stream is), and only that ends the request.
    explicit AgentRequest(std::int16_t streamType = 0, bool endMessageFollows = false)
        : streamType_(streamType), endMessageFollows_(endMessageFollows) {}
    // Sends `request` on the connection's task list; answers its recorder.
    static std::shared_ptr<AgentRequest> send(const std::shared_ptr<TATaskConnection>& connection,
                                              const std::shared_ptr<TAMessage>& request, std::int16_t streamType = 0,
                                              bool endMessageFollows = false);

    void start() override;
    void processChunk(const TAChunk& chunk) override;
    void messageReceived(const std::shared_ptr<TAMessage>& message) override;

    bool waitUntilDone(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Off: stream payloads are only counted from now on, and those kept so
    // far are dropped (benchmarks of large streams).
    void setKeepsPayloads(bool keep);
    std::uint64_t streamBytes() const;
    std::vector<Bytes> streamPayloads() const;
    std::vector<std::shared_ptr<TAMessage>> replies() const;
    // The text of a failure reply (301), if one came.
    std::optional<std::string> failure() const;

private:
    void markDone();

    const std::int16_t streamType_;
    const bool endMessageFollows_;
    mutable std::mutex lock_;
    std::condition_variable doneChanged_;
    bool done_ = false;                                  // guarded by lock_
    std::vector<Bytes> payloads_;                        // guarded by lock_
    std::uint64_t streamBytes_ = 0;                      // guarded by lock_
    bool keepsPayloads_ = true;                          // guarded by lock_
    std::vector<std::shared_ptr<TAMessage>> replies_;    // guarded by lock_
    std::optional<std::string> failure_;                 // guarded by lock_
};

// The connection a test's own task list belongs to: a fixed name and host,
// its own notification centre, and the list it is told (held weakly: the
// list holds the connection). It keeps the agent's hello when it arrives
// (on the thread that routes the list's chunks).
class TestTaskConnection : public TATaskConnection {
public:
    TestTaskConnection(std::string name, std::string hostname);
    ~TestTaskConnection() override;
    std::int32_t uniqueId() const override { return 1; }
    std::string name() const override { return name_; }
    QSNotificationCenter& notificationCenter() override { return centre_; }
    std::shared_ptr<TABaseTaskList> taskList() const override { return list_.lock(); }
    std::string hostname() const override { return hostname_; }
    void setTaskList(const std::shared_ptr<TABaseTaskList>& list) { list_ = list; }
    // The hello (5000), once it has arrived.
    std::shared_ptr<TAMessage> waitForHello(std::chrono::milliseconds timeout);

private:
    const std::string name_;
    const std::string hostname_;
    QSNotificationCenter centre_;
    std::weak_ptr<TABaseTaskList> list_;  // set before the list is used
    std::mutex helloLock_;
    std::condition_variable helloArrived_;
    std::shared_ptr<TAMessage> hello_;  // guarded by helloLock_
};

class AgentHarness {
public:
    struct Options {
        // Extra command-line arguments for the agent.
        std::vector<std::string> arguments;
        // Run the agent as this user (as root, to meet permission checks);
        // the temporary folders are then opened to it.
        std::optional<uid_t> runAsUser;
        // Wait for the start line (and then route chunks) in the constructor.
        bool waitForStartLine = true;
        // The program to run in place of agentPath().
        std::optional<std::string> program;
        // The application's task host the harness's task list has (the
        // headless one when empty): a test's callouts and shell services.
        std::shared_ptr<const TATaskHost> host;
        // Route the agent's chunks through this list (a real connection's)
        // instead of one of the harness's own; the connection then hears
        // the hello and everything else on its own centre.
        std::shared_ptr<TATaskList> taskList;
        // Route the agent's chunks into the harness's own task list. Off,
        // the agent's pipes wait after the start line for handOverDescriptors
        // (a connection of the application takes them).
        bool routesThroughOwnList = true;
    };

    AgentHarness() : AgentHarness(Options{}) {}
    explicit AgentHarness(Options options);
    ~AgentHarness();
    AgentHarness(const AgentHarness&) = delete;
    AgentHarness& operator=(const AgentHarness&) = delete;

    // The program under test: $TAMO_AGENT_PATH, else the build tree's. With
    // $TAMO_AGENT_EMULATOR set (the absolute path of a user-mode emulator
    // such as qemu-aarch64-static), a program built for another machine
    // runs under that emulator.
    static std::string agentPath();

    // The tree behind the "Test" volume (client path "/Test").
    const TempDir& testTree() const { return *testTree_; }
    const std::string& home() const { return home_; }
    const std::string& volumesFolder() const { return volumes_; }
    // Everything the agent wrote to standard error so far.
    std::string agentLog() const;

    const std::shared_ptr<TATaskList>& taskList() const { return taskList_; }
    QSNotificationCenter& notificationCenter();

    // Sends the request through the task list and answers its recorder.
    std::shared_ptr<AgentRequest> send(const std::shared_ptr<TAMessage>& request, std::int16_t streamType = 0,
                                       bool endMessageFollows = false);
    // Writes bytes straight onto the agent's input, between whole chunks of
    // the task list.
    void writeRaw(const Bytes& bytes);
    // Removes its observer when it goes (waiting out a call in progress), so
    // what the observer captures may end with the scope that holds it:
    // declare it after what it captures.
    class ChunkObserverScope {
    public:
        explicit ChunkObserverScope(AgentHarness& harness) : harness_(&harness) {}
        ChunkObserverScope(const ChunkObserverScope&) = delete;
        ChunkObserverScope& operator=(const ChunkObserverScope&) = delete;
        ~ChunkObserverScope() { harness_->setChunkObserver(nullptr); }

    private:
        AgentHarness* harness_;
    };
    // Calls `observer` on the reader thread with every chunk before it is
    // routed, for as long as the answer lives.
    [[nodiscard]] ChunkObserverScope observeChunks(std::function<void(const TAChunk&)> observer) {
        setChunkObserver(std::move(observer));
        return ChunkObserverScope(*this);
    }

    // The hello (5000), once it has arrived.
    std::shared_ptr<TAMessage> waitForHello(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Bytes that came before the start line (should be none) and the line.
    const std::string& startOutput() const { return startOutput_; }
    bool sawStartLine() const { return sawStartLine_; }
    // Closes the agent's input and waits for it to end; its exit status,
    // or nothing when it did not end in time (it is then killed).
    std::optional<int> closeInputAndWait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Kills the agent at once, as a lost connection ends it; what it had
    // written before still reaches the task list. Its exit status.
    std::optional<int> killAgent(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The agent's pipes once past the start line, and the bytes that came
    // after it; the caller owns the descriptors from then on (only when the
    // harness does not route them itself).
    struct Descriptors {
        int fromAgent = -1;
        int toAgent = -1;
        Bytes early;
    };
    Descriptors handOverDescriptors();
    // The agent's process, for signals a test sends on its own.
    pid_t pid() const { return pid_; }
    // Waits for the agent to end on its own; nothing when it did not.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads the agent's whole standard output until it closes (only when
    // the harness is not routing, i.e. waitForStartLine was false).
    Bytes readAllOutput(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    void spawn(const Options& options);
    bool readStartLine(std::chrono::milliseconds timeout);
    // Ends the agent's input for good.
    void stopWriting();

    std::unique_ptr<TempDir> root_;
    std::unique_ptr<TempDir> testTree_;
    std::string home_;
    std::string volumes_;
    std::string logPath_;
    pid_t pid_ = -1;
    std::optional<int> exitStatus_;
    int toAgent_ = -1;
    int fromAgent_ = -1;
    std::string startOutput_;
    bool sawStartLine_ = false;
    Bytes leftover_;  // bytes read after the start line in the same read

    std::shared_ptr<TestTaskConnection> connection_;
    std::shared_ptr<TATaskList> taskList_;
    std::unique_ptr<TAChannelPump> pump_;  // made once the start line came
    std::mutex inputLock_;                 // guards closing toAgent_
    void setChunkObserver(std::function<void(const TAChunk&)> observer);

    std::mutex observerLock_;
    std::function<void(const TAChunk&)> observer_;  // guarded by observerLock_
    std::thread reader_;
    std::thread writer_;
};

}  // namespace tamo::testing
