/*
 * Turns an SSH login into a blocking byte stream for start-up and then into a feed for the
 * protocol. The fork is pump_: while it is null, shell output gathers in buffered_ and the
 * caller's own read() and write() turn the session through step(). Once startProtocol() has made
 * the pump, the same callback hands bytes to it and a separate thread does the turning. From then
 * on read(), write() and step() must stay unused, since they would touch the session from a second
 * thread.
 */
#include "session/tests/SshStartupSession.h"

#include <stdexcept>

#include "foundation/QSUserDefaults.h"
#include "platform-services/ssh/tests/RecordingFrontend.h"
#include "session/SSHConnectionClosedException.h"
#include "session/SSHKeyImporter.h"
#include "testing/ProcessRunner.h"

namespace startuptest {

namespace {

// Longest wait for the remote side before a test gives up.
constexpr auto kTimeout = std::chrono::seconds(30);

// A select that waits at most 200 ms, so loops can look at their deadline
// and their stop flag.
class PollingPutty : public Putty {
public:
    // A zero or negative timeout becomes 200'000 microseconds; a positive one passes through
    // unchanged.
    int select(int nfds, fd_set* r, fd_set* w, fd_set* x, long timeout) override {
        return Putty::select(nfds, r, w, x, timeout > 0 ? timeout : 200'000);
    }
};

}  // namespace

// Standard error is split off in both phases, so it can never mix with command output or protocol
// bytes.
class SshStartupSession::Frontend : public tamo::ssh::testing::RecordingFrontend {
public:
    explicit Frontend(SshStartupSession& owner) : owner_(owner) {}
    std::size_t fromBackend(const std::uint8_t* bytes, bool isStandardErr, std::size_t length) override {
        if (isStandardErr) {
            std::lock_guard l(errorLock_);
            standardError.append(reinterpret_cast<const char*>(bytes), length);
        } else if (owner_.pump_) {
            owner_.pump_->bytesArrived({bytes, length});
        } else {
            owner_.buffered_.insert(owner_.buffered_.end(), bytes, bytes + length);
        }
        return 0;
    }
    // The requested length is ignored: the pump decides how much it hands out. Before
    // startProtocol() there is no pump, so the answer is the same as for an empty queue.
    std::optional<Bytes> provideDataOfLength(std::size_t) override {
        if (!owner_.pump_) return std::nullopt;
        Bytes out;
        if (!owner_.pump_->takeQueuedBytes(out, false)) return std::nullopt;
        return out;
    }
    mutable std::mutex errorLock_;
    std::string standardError;  // guarded by errorLock_

private:
    SshStartupSession& owner_;
};

SshStartupSession::SshStartupSession(const tamo::testing::SshdFixture& sshd)
    : frontend_(std::make_unique<Frontend>(*this)),
      connection_(std::make_shared<tamo::testing::TestTaskConnection>("agent over ssh", "127.0.0.1")) {
    if (!sshd.hasPasswordUser()) throw std::runtime_error("the fixture has no password user");
    // Password login: the key importer stays out of it.
    QSUserDefaults::standardUserDefaults().setBool(false, SSHIOManager::kUsePublicKeyDefault);
    frontend_->passwords = {sshd.password()};
    manager_ = std::make_unique<SSHIOManager>(SSHBackendFactory::factory(), std::make_shared<PollingPutty>());
    // The manager gets a bare pointer. frontend_ is declared before manager_, so it is destroyed
    // after it.
    if (manager_->openFrontend(frontend_.get(), sshd.host(), sshd.port(), sshd.userName(), "/bin/sh") != 0)
        throw std::runtime_error("cannot open the session");
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    // Failures are looked at after each unfinished turn, so a refused login reports its first
    // failure at once instead of using up the 30 s.
    while (!manager_->processConnectEvent()) {
        if (!frontend_->failures.empty()) throw std::runtime_error("login failed: " + frontend_->failures[0]);
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("login took too long");
    }

    // A throw above means the destructor never runs, so disconnect() and the destructor can count
    // on taskList_ being set.
    taskList_ = TATaskList::initWithConnection(connection_);
    connection_->setTaskList(taskList_);
}

// The I/O thread has been joined before the task list is closed, so it can't deliver into a closed
// list.
SshStartupSession::~SshStartupSession() {
    disconnect();
    taskList_->close();
}

// One turn without a loop. A select that times out returns normally, which lets the callers' loops
// test their deadlines. A missing backend or an empty event mask counts as a closed connection.
void SshStartupSession::step() {
    auto backend = manager_->backend();
    const int mask = backend ? backend->rwxState() : 0;
    if (mask == 0) throw SSHConnectionClosedException();
    const int nfds = manager_->createFDSetsForEvents(mask);
    if (manager_->selectUntilResult(nfds) > 0) manager_->processSelectResult();
}

std::size_t SshStartupSession::write(const std::uint8_t* bytes, std::size_t length) {
    recordWrite(bytes, length);
    manager_->backend()->send(bytes, length);
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    // Waits only until the backlog is down to the limit, so some bytes may still be queued on
    // return. Output that arrives meanwhile lands in buffered_ for the next read().
    while (manager_->backend()->sendbuffer() > std::size_t(SSHIOManager::kMaxBytesInLibrary)) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the channel took nothing for 30 s");
        step();
    }
    return length;
}

std::size_t SshStartupSession::read(std::uint8_t* buffer, std::size_t maxLength) {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    // Blocks only when nothing is buffered. With 10 bytes buffered and maxLength 4, it returns 4
    // at once and keeps 6.
    while (buffered_.empty()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the remote shell said nothing for 30 s; its errors: " + standardError());
        step();
    }
    const std::size_t n = std::min(maxLength, buffered_.size());
    std::copy_n(buffered_.begin(), n, buffer);
    buffered_.erase(buffered_.begin(), buffered_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

// Goes in front of what is buffered: pushing back "ab" before "cd" makes the next read start with
// "abcd".
void SshStartupSession::readPushBack(const std::uint8_t* bytes, std::size_t length) {
    buffered_.insert(buffered_.begin(), bytes, bytes + length);
}

void SshStartupSession::startProtocol() {
    // Must exist before the thread starts, because the frontend reads pump_ there without a lock.
    pump_ = std::make_unique<TAChannelPump>(taskList_);
    taskList_->setChunkAvailabilityListener(this);
    // Bytes read past the last start-up reply already belong to the protocol. They go in before
    // the thread can deliver newer ones, which keeps the stream in order.
    pump_->bytesArrived(buffered_);
    buffered_.clear();
    io_ = std::thread([this] {
        try {
            while (!stop_) manager_->processNetworkEvent();
        } catch (const std::exception&) {
            // The session is over; the test sees it in what it waits for.
        }
        // Reached after a requested stop as well as after an exception, and on the delivering
        // thread, so it follows the last bytes that thread passed on.
        pump_->channelEnded("The connection has been lost.");
    });
}

void SshStartupSession::outgoingChunksAvailable() { manager_->outgoingDataIsAvailable(); }
void SshStartupSession::outgoingChunksEmpty() { manager_->outgoingDataIsUnavailable(); }

std::shared_ptr<TAMessage> SshStartupSession::waitForHello(std::chrono::milliseconds timeout) {
    return connection_->waitForHello(timeout);
}

std::shared_ptr<tamo::testing::AgentRequest> SshStartupSession::send(const std::shared_ptr<TAMessage>& request,
                                                                     std::int16_t streamType) {
    return tamo::testing::AgentRequest::send(connection_, request, streamType);
}

// The join comes before the listener is removed and the manager closed, as the thread uses the
// manager until it ends. Without a running thread the join is skipped, so this also works before
// startProtocol().
void SshStartupSession::disconnect() {
    stop_ = true;
    if (io_.joinable()) {
        // stop_ is already true here, so the turn that is under way is the loop's last.
        manager_->outgoingDataIsAvailable();
        io_.join();
    }
    taskList_->setChunkAvailabilityListener(nullptr);
    if (manager_) manager_->close();
}

std::string SshStartupSession::standardError() const {
    // The I/O thread may be appending, so the text is copied under the lock.
    std::lock_guard l(frontend_->errorLock_);
    return frontend_->standardError;
}

}  // namespace startuptest
