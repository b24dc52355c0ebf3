// One login to the test sshd running /bin/sh without a terminal, driven the
// way the connection drives its channel: during start-up the test's thread
// reads and writes the shell synchronously through the SSH layer; then
// startProtocol() hands the channel to a task list through a channel pump,
// and a thread of its own runs the session's turns until disconnect().
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/QSNotificationCenter.h"
#include "protocol/TAMessage.h"
#include "session/SSHIOManager.h"
#include "session/tests/StartupTestSupport.h"
#include "tasks/TAChannelPump.h"
#include "tasks/TATaskConnection.h"
#include "tasks/TATaskList.h"
#include "testing/AgentHarness.h"
#include "testing/SshdFixture.h"
#include "testing/TestDefaults.h"

namespace startuptest {

class SshStartupSession : public RecordingStartupConnection, private ChunkAvailabilityListener {
public:
    // Logs in as the fixture's password user; throws when that fails.
    explicit SshStartupSession(const tamo::testing::SshdFixture& sshd);
    ~SshStartupSession() override;

    std::size_t write(const std::uint8_t* bytes, std::size_t length) override;
    std::size_t read(std::uint8_t* buffer, std::size_t maxLength) override;
    void readPushBack(const std::uint8_t* bytes, std::size_t length) override;

    // From now on the channel carries the protocol.
    void startProtocol();
    std::shared_ptr<TAMessage> waitForHello(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::shared_ptr<tamo::testing::AgentRequest> send(const std::shared_ptr<TAMessage>& request,
                                                      std::int16_t streamType = 0);
    // Closes the session; the I/O thread ends.
    void disconnect();
    // What the remote side wrote to standard error.
    std::string standardError() const;
    std::string errorOutput() const override { return standardError(); }

private:
    class Frontend;
    // One wait for the socket and what it brings (start-up phase).
    void step();
    void outgoingChunksAvailable() override;
    void outgoingChunksEmpty() override;

    tamo::testing::TestDefaults defaults_;  // this login's user defaults
    std::unique_ptr<Frontend> frontend_;
    std::shared_ptr<tamo::testing::TestTaskConnection> connection_;
    std::shared_ptr<TATaskList> taskList_;
    std::unique_ptr<SSHIOManager> manager_;  // start-up: test thread; then the I/O thread only
    Bytes buffered_;                         // start-up phase only
    std::unique_ptr<TAChannelPump> pump_;    // made before the I/O thread starts
    std::atomic<bool> stop_{false};
    std::thread io_;
};

}  // namespace startuptest
