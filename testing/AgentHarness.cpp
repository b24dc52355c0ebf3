/*
 * Runs the agent as a child process on two pipes and lets a test talk to it as the application
 * would. The constructor makes temporary folders, spawns the child, waits for its start line and
 * then, unless told otherwise, starts a reader and a writer thread that route chunks between the
 * pipes and a task list. Without that routing the pipes stay free for raw reads and writes or can
 * be handed over. Requests record what comes back under their own lock, so a test thread can wait
 * for the end and then look.
 */
#include "testing/AgentHarness.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "foundation/QSSystemAdditions.h"
#include "protocol/SC_TAMO_HELLO_MSG.h"
#include "protocol/TAControlMessages.h"
#include "protocol/TANotificationRegistration.h"
#include "testing/ElfProgram.h"
#include "testing/ProcessRunner.h"

extern char** environ;

namespace tamo::testing {

namespace {

constexpr std::string_view kStartLine = "TAMO_SERVER_STARTED\n";
// Generous for a loaded CI machine; a healthy agent answers in milliseconds.
constexpr auto kStartTimeout = std::chrono::seconds(20);

// Waits up to `timeout` for the child to end; its exit status, 128+signal
// when a signal ended it.
std::optional<int> reap(pid_t pid, std::chrono::milliseconds timeout) {
    // Stays empty both when the time runs out and when waitpid fails, which ends the wait at once.
    // A child ended by SIGKILL (9) gives 128 + 9 = 137.
    std::optional<int> status;
    (void)waitFor(
        [&] {
            int raw = 0;
            const pid_t r = ::waitpid(pid, &raw, WNOHANG);
            if (r == pid) status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return r == pid || r < 0;
        },
        timeout);
    return status;
}

}  // namespace

// ---- The recording request ----

void AgentRequest::start() {
    TATask::start();
    if (!registerFreshRequestId()) return;
    // The receiver is registered before the request is queued for sending, so that the first chunk
    // of the answer already finds it. A stream type of 0 means that no stream is expected.
    if (streamType_ != 0)
        baseTaskList()->registerDemultiplexer(shared_from_this(), streamType_, requestId());
    baseTaskList()->addMultiplexer(shared_from_this());
}

void AgentRequest::processChunk(const TAChunk& chunk) {
    {
        // Held for the recording only: markDone, further down, takes the same lock again.
        std::lock_guard l(lock_);
        streamBytes_ += chunk.payload().size();
        if (keepsPayloads_) payloads_.emplace_back(chunk.payload().begin(), chunk.payload().end());
    }
    if (!chunk.isFinalChunk()) return;
    if (auto list = baseTaskList(); list && isInDemultiplexerQueue()) list->removeDemultiplexer(*this);
    // Here the last chunk does not end the request; messageReceived ends it when the closing
    // message comes.
    if (endMessageFollows_) return;
    markDone();
    complete();
}

void AgentRequest::messageReceived(const std::shared_ptr<TAMessage>& message) {
    {
        std::lock_guard l(lock_);
        replies_.push_back(message);
        if (message->isFailureMessage()) failure_ = message->errorString().value_or("");
    }
    const bool endsRequest = message->type() == SC_GENERIC_SUCCESS_MSG::kType || message->type() == G_DID_CANCEL_REQUEST_MSG::kType;
    // Without a stream, any message ends the request. With one, a failure always does, but a
    // success or did-cancel message does so only if an end message was announced. Other messages
    // are just kept in replies_, and the final chunk ends the request.
    if (streamType_ == 0 || message->isFailureMessage() || (endMessageFollows_ && endsRequest)) {
        TARequestResponseTask::messageReceived(message);
        markDone();
    }
}

void AgentRequest::markDone() {
    std::lock_guard l(lock_);
    done_ = true;
    doneChanged_.notify_all();
}

bool AgentRequest::waitUntilDone(std::chrono::milliseconds timeout) {
    std::unique_lock l(lock_);
    // The condition is checked before waiting, so a request that ended earlier returns true at
    // once; false means the time ran out.
    return doneChanged_.wait_for(l, timeout, [&] { return done_; });
}

std::vector<Bytes> AgentRequest::streamPayloads() const {
    std::lock_guard l(lock_);
    return payloads_;
}

std::shared_ptr<AgentRequest> AgentRequest::send(const std::shared_ptr<TATaskConnection>& connection,
                                                const std::shared_ptr<TAMessage>& request, std::int16_t streamType,
                                                bool endMessageFollows) {
    auto task = TATask::taskWithConnection<AgentRequest>(connection, streamType, endMessageFollows);
    task->setRequest(request);
    task->start();
    return task;
}

void AgentRequest::setKeepsPayloads(bool keep) {
    std::lock_guard l(lock_);
    keepsPayloads_ = keep;
    // Swapping with an empty vector gives the memory back, which clear() need not do. streamBytes_
    // goes on counting either way.
    if (!keep) std::vector<Bytes>().swap(payloads_);
}

std::uint64_t AgentRequest::streamBytes() const {
    std::lock_guard l(lock_);
    return streamBytes_;
}

std::vector<std::shared_ptr<TAMessage>> AgentRequest::replies() const {
    std::lock_guard l(lock_);
    return replies_;
}

std::optional<std::string> AgentRequest::failure() const {
    std::lock_guard l(lock_);
    return failure_;
}

// ---- The application's side of the connection ----

TestTaskConnection::TestTaskConnection(std::string name, std::string hostname)
    : name_(std::move(name)), hostname_(std::move(hostname)) {
    observeMessageType(this, SC_TAMO_HELLO_MSG::kType, this, centre_, [this](const TAMessage& message) {
        auto hello = dynamic_cast<const SC_TAMO_HELLO_MSG*>(&message);
        std::lock_guard l(helloLock_);
        // The handler gets only a reference, so a copy is kept. If the message is not of the hello
        // class, a plain message of the same type takes its place: the waiter still wakes, and a
        // cast tells the two apart.
        hello_ = hello ? std::make_shared<SC_TAMO_HELLO_MSG>(*hello) : std::make_shared<TAMessage>(message.type());
        helloArrived_.notify_all();
    });
}

// The observer captures `this`, so it must not outlive the object.
TestTaskConnection::~TestTaskConnection() { centre_.removeObserver(this); }

std::shared_ptr<TAMessage> TestTaskConnection::waitForHello(std::chrono::milliseconds timeout) {
    std::unique_lock l(helloLock_);
    // On timeout hello_ is still null, and that is what the caller gets.
    helloArrived_.wait_for(l, timeout, [&] { return hello_ != nullptr; });
    return hello_;
}

std::string AgentHarness::agentPath() {
    // The environment wins over the path built in, and a variable set to an empty string counts as
    // unset.
    if (const char* path = std::getenv("TAMO_AGENT_PATH"); path && *path) return path;
    if (const char* dir = std::getenv("TAMO_BINARY_DIR"); dir && *dir) return std::string(dir) + "/TamoTool/TamoTool";
#ifdef TAMO_AGENT_BINARY
    return TAMO_AGENT_BINARY;
#else
    throw std::runtime_error("No TamoTool to test: set TAMO_AGENT_PATH");
#endif
}

AgentHarness::AgentHarness(Options options) {
    // The agent may die while the writer writes to it (a test kills it as a
    // lost connection would); the write must then fail with EPIPE, as the
    // application's connection's does, not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    root_ = std::make_unique<TempDir>("tamo-agent");
    testTree_ = std::make_unique<TempDir>("tamo-agent-tree");
    home_ = root_->makeDir("home");
    volumes_ = root_->makeDir("volumes");
    logPath_ = root_->path() + "/agent.log";
    // The agent sees two volumes: Boot, which is the root of the file system, and Test, which is
    // the temporary tree.
    if (::symlink("/", (volumes_ + "/Boot").c_str()) != 0 ||
        ::symlink(testTree_->path().c_str(), (volumes_ + "/Test").c_str()) != 0)
        throw std::runtime_error("cannot make the volumes folder");
    if (options.runAsUser) {
        // The agent's own user must reach its home, volumes and the tree.
        for (const auto& dir : {root_->path(), home_, volumes_, testTree_->path()}) ::chmod(dir.c_str(), 0777);
    }
    spawn(options);

    connection_ = std::make_shared<TestTaskConnection>("agent on a pipe", "localhost");
    taskList_ = options.taskList ? options.taskList : TATaskList::initWithConnection(connection_, options.host);
    connection_->setTaskList(taskList_);
    if (!options.waitForStartLine) return;
    if (!readStartLine(kStartTimeout)) {
        const auto log = agentLog();
        throw std::runtime_error("TamoTool did not write its start line; it wrote: " + startOutput_ + " / " + log);
    }
    // The pipes and any bytes read past the start line now wait for handOverDescriptors,
    // readAllOutput or writeRaw.
    if (!options.routesThroughOwnList) return;
    pump_ = std::make_unique<TAChannelPump>(taskList_, fromAgent_, toAgent_);
    pump_->setChunkObserver([this](const TAChunk& chunk) {
        // Held during the call, so once setChunkObserver returns to another thread, the old
        // observer is no longer running.
        std::lock_guard l(observerLock_);
        if (observer_) observer_(chunk);
    });
    // These bytes came before anything still in the pipe, so they must be routed before the reader
    // thread starts.
    pump_->bytesArrived(leftover_);
    reader_ = std::thread([this] { (void)pump_->runReadLoop(); });
    writer_ = std::thread([this] { (void)pump_->runWriteLoop(); });
}

AgentHarness::~AgentHarness() {
    // The order matters from here on. Each thread is joined before its descriptor is closed;
    // otherwise the number could be reused by another open while the thread still reads or writes
    // it. After a successful reap the pid may belong to another process, so no signal is sent
    // then.
    if (pid_ > 0 && !exitStatus_) {
        ::kill(pid_, SIGKILL);
        (void)reap(pid_, std::chrono::seconds(10));
    }
    taskList_->close();
    if (writer_.joinable()) writer_.join();
    stopWriting();
    if (reader_.joinable()) reader_.join();
    if (fromAgent_ >= 0) ::close(fromAgent_);
}

AgentHarness::Descriptors AgentHarness::handOverDescriptors() {
    if (pump_) throw std::logic_error("the harness routes the agent's pipes itself");
    std::lock_guard l(inputLock_);
    // Ownership moves to the caller: the -1 left behind keeps stopWriting and the destructor from
    // closing the descriptors.
    Descriptors out{std::exchange(fromAgent_, -1), std::exchange(toAgent_, -1), std::move(leftover_)};
    leftover_.clear();
    return out;
}

void AgentHarness::spawn(const Options& options) {
    // Everything the child needs is made before fork: after it, only
    // async-signal-safe calls.
    const std::string program = options.program.value_or(agentPath());
    std::vector<std::string> args;
    // A program built for another machine runs under its emulator
    // ($TAMO_AGENT_EMULATOR, e.g. qemu-aarch64-static).
    if (const char* emulator = std::getenv("TAMO_AGENT_EMULATOR"); emulator && *emulator) {
        const auto ours = ElfProgram::read("/proc/self/exe");
        const auto theirs = ElfProgram::read(program);
        // The emulator is used only when both files could be read and their machines differ, so a
        // native agent ignores the variable.
        if (ours && theirs && ours->machine != theirs->machine) args.emplace_back(emulator);
    }
    args.push_back(program);
    args.insert(args.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry = *e;
        // The inherited values are dropped so that the ones added below are the only entries of
        // their name. LANG and the XDG_ variables are not set again.
        if (entry.starts_with("HOME=") || entry.starts_with("LC_ALL=") || entry.starts_with("LANG=") ||
            entry.starts_with("TAMO_VOLUMES_ROOT=") || entry.starts_with("XDG_"))
            continue;
        env.emplace_back(entry);
    }
    env.push_back("HOME=" + home_);
    env.push_back("LC_ALL=C");
    env.push_back("TAMO_VOLUMES_ROOT=" + volumes_);
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change from here on; the same holds
    // for envp and env.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2];
    int out[2];
    // Close-on-exec keeps the parent's ends out of the agent. If it held the write end of its own
    // input, it would never see that input end. The copies dup2 makes for the child do not carry
    // the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const int log = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log < 0) throw std::runtime_error("cannot open the agent's log");
    const bool switchUser = options.runAsUser.has_value();
    const uid_t uid = options.runAsUser.value_or(0);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Status 126 means the setup failed, 127 that the program could not be run. _exit skips
        // the exit handlers and buffers copied from the parent.
        if (::dup2(in[0], STDIN_FILENO) < 0 || ::dup2(out[1], STDOUT_FILENO) < 0 || ::dup2(log, STDERR_FILENO) < 0)
            ::_exit(126);
        // Groups go first: once the user id is given up, the process may no longer have the right
        // to change them. The group id gets the same number as the user id.
        if (switchUser && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                           ::setresuid(uid, uid, uid) != 0))
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(log);
    // The child's ends are closed in the parent by now. Had it kept out[1], reading fromAgent_
    // would not reach an end when the agent exits.
    pid_ = pid;
    toAgent_ = in[1];
    fromAgent_ = out[0];
}

bool AgentHarness::readStartLine(std::chrono::milliseconds timeout) {
    Bytes seen;
    std::size_t at = std::string_view::npos;
    appendUntilEnd(fromAgent_, seen, timeout, [&](const Bytes& bytes) {
        // All bytes so far are searched each time, as the line may arrive in pieces.
        at = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()).find(kStartLine);
        return at != std::string_view::npos;
    });
    if (at == std::string_view::npos) {
        startOutput_.assign(seen.begin(), seen.end());
        return false;
    }
    // The start line is 20 bytes long. If 5 bytes precede it, `at` is 5 and the first 25 bytes go
    // to startOutput_; whatever follows is protocol data and goes to leftover_.
    const auto end = seen.begin() + static_cast<std::ptrdiff_t>(at + kStartLine.size());
    startOutput_.assign(seen.begin(), end);
    leftover_.assign(end, seen.end());
    sawStartLine_ = true;
    return true;
}

void AgentHarness::stopWriting() {
    std::lock_guard l(inputLock_);
    if (pump_) (void)pump_->stopWriting();
    if (toAgent_ >= 0) ::close(toAgent_);
    // Makes a second call harmless, and makes writeRaw drop its bytes from now on.
    toAgent_ = -1;
}

std::string AgentHarness::agentLog() const {
    try {
        return readFileString(logPath_);
    } catch (const std::exception&) {
        return {};
    }
}

QSNotificationCenter& AgentHarness::notificationCenter() { return connection_->notificationCenter(); }

std::shared_ptr<AgentRequest> AgentHarness::send(const std::shared_ptr<TAMessage>& request, std::int16_t streamType,
                                                 bool endMessageFollows) {
    return AgentRequest::send(connection_, request, streamType, endMessageFollows);
}

void AgentHarness::writeRaw(const Bytes& bytes) {
    // With a writer thread running, the pump places the bytes between batches so that they do not
    // split one. Otherwise inputLock_ keeps stopWriting from closing the pipe during the write.
    if (pump_) {
        (void)pump_->writeBetweenBatches(bytes);
        return;
    }
    std::lock_guard l(inputLock_);
    if (toAgent_ >= 0) (void)qsWriteFully(toAgent_, bytes);
}

void AgentHarness::setChunkObserver(std::function<void(const TAChunk&)> observer) {
    std::lock_guard l(observerLock_);
    observer_ = std::move(observer);
}

std::shared_ptr<TAMessage> AgentHarness::waitForHello(std::chrono::milliseconds timeout) {
    return connection_->waitForHello(timeout);
}

std::optional<int> AgentHarness::waitForExit(std::chrono::milliseconds timeout) {
    // A child can be reaped only once, so its status is kept. After a timeout it is still empty,
    // and a later call waits again.
    if (!exitStatus_) exitStatus_ = reap(pid_, timeout);
    return exitStatus_;
}

std::optional<int> AgentHarness::killAgent(std::chrono::milliseconds timeout) {
    // An agent that had already ended by itself still reports its own status, not 137.
    if (pid_ > 0 && !exitStatus_) ::kill(pid_, SIGKILL);
    return waitForExit(timeout);
}

std::optional<int> AgentHarness::closeInputAndWait(std::chrono::milliseconds timeout) {
    stopWriting();
    return waitForExit(timeout);
}

Bytes AgentHarness::readAllOutput(std::chrono::milliseconds timeout) {
    // Copied, so the result starts with what was read past the start line. Meant for a harness
    // without a pump, whose reader would take part of the output.
    Bytes all = leftover_;
    appendUntilEnd(fromAgent_, all, timeout);
    return all;
}

}  // namespace tamo::testing
