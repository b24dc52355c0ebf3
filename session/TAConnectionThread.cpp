// The connection's I/O thread: open the SSH session, run the start-up
// conversation over the raw channel with blocking reads and writes, then
// turn the select loop, routing every complete chunk through the channel
// pump and sending what the task list queues. Also the debug-server start
// mode, where the pump runs on this process's standard input and output.
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/QSException.h"
#include "foundation/QSFormat.h"
#include "foundation/QSMainThread.h"
#include "foundation/QSWorkerThread.h"
#include "foundation/VarendalLogger.h"
#include "session/SSHIOManager.h"
#include "session/TAConnection.h"
#include "session/TAConnectionFrontend.h"
#include "session/TAConnectionStartup.h"
#include "session/TAShortcut.h"
#include "tasks/TAChannelPump.h"
#include "tasks/TATaskList.h"

void TAConnection::connect() {
    if (connectCalled_.exchange(true)) return;
    auto self = shared_from_this();
    if (fromAgent_ >= 0) {
        runDescriptorLoops();
        return;
    }
    if (debugServerMode()) {
        runServerDebugLoops();
        return;
    }
    {
        std::lock_guard l(threadLock_);
        threadRunning_ = true;
    }
    // The thread holds the connection until it ends.
    QSWorkerThread::detach("connection I/O", [self] { self->runIOLoopInNewThread(); }, {});
}

bool TAConnection::waitUntilThreadFinished(std::chrono::milliseconds timeout) {
    std::unique_lock l(threadLock_);
    return threadChanged_.wait_for(l, timeout, [&] { return !threadRunning_; });
}

void TAConnection::threadFinished() {
    std::lock_guard l(threadLock_);
    threadRunning_ = false;
    threadChanged_.notify_all();
}

void TAConnection::runIOLoopInNewThread() {
    (void)QSWorkerThread::runGuarded("connection I/O", [this] { runIOLoop(); }, {});
    VLOG_DEBUG("Connection thread finished, use count is %d", int(weak_from_this().use_count()));
    threadFinished();
}

void TAConnection::runIOLoop() {
    std::string host, user;
    int port = 0;
    {
        std::lock_guard l(propertiesLock_);
        host = shortcut_->hostname().value_or("");
        user = shortcut_->username().value_or("");
        port = shortcut_->port().value_or(0);
    }
    if (ioManager_->openFrontend(frontend_.get(), host, port, user, command()) != 0) {
        // The manager tells the library's reasons; without one (no wake-up
        // pipe) the connection must still end, or nothing would drop it.
        connectionFailedWithErrorMessage(kCannotOpenText);
        return;
    }
    taskList_->setChunkAvailabilityListener(this);
    bool sessionUp = false;
    try {
        while (!userRequestedCancel_) {
            // The peer stopped answering pings: as good as a closed socket.
            if (pingDeadlinePassed_) throw SSHConnectionClosedException::exception();
            if (sessionUp) {
                ioManager_->processNetworkEvent();
            } else if (ioManager_->processConnectEvent()) {
                sessionUp = true;
                runStartupConversation();
                startProtocol();
            }
        }
        setState(TAConnectionState::DisconnectRequested);
    } catch (const SSHConnectionClosedException&) {
        VLOG_DEBUG("Caught connection closed exception!");
        if (connectionState() != TAConnectionState::UnableToConnect)
            connectionFailedWithErrorMessage(frontend_->remoteExitedInStartup() ? kRemoteClosedText
                                                                                : kConnectionLostText);
    } catch (const TAConnectionCancelledException&) {
        VLOG_DEBUG("Other exception caught");
    } catch (const std::exception& e) {
        // A start-up failure, or anything else that ends the thread: the
        // connection must not stay in a state nobody will ever leave.
        connectionFailedWithErrorMessage(TAException::messageOf(e));
    }
    taskList_->setChunkAvailabilityListener(nullptr);
    ioManager_->close();
    // Nothing else reports the end of a session we closed ourselves.
    if (connectionState() == TAConnectionState::DisconnectRequested) setState(TAConnectionState::Disconnected);
}

void TAConnection::runStartupConversation() {
    auto startup = TAConnectionStartup::shared();
    struct InConversation {
        TAConnectionFrontend& frontend;
        explicit InConversation(TAConnectionFrontend& f) : frontend(f) { frontend.setInStartupConversation(true); }
        ~InConversation() { frontend.setInStartupConversation(false); }
    } inConversation(*frontend_);
    try {
        startup->runStartupConversation(*this);
    } catch (const TAConnectionCancelledException&) {
        throw;
    } catch (const SSHConnectionClosedException&) {
        // The session ended under the conversation: the library's reason,
        // when it gave one, stands; else the remote side closed it or it is
        // lost. (The closed-session exception has no text of its own.)
        if (errorMessage().empty())
            setErrorMessage(frontend_->remoteExitedInStartup() ? kRemoteClosedText : kConnectionLostText);
        throw;
    } catch (const std::exception& e) {
        setErrorMessage(qsFormat(kUnrecoverableErrorFormat, TAException::messageOf(e)));
        throw;
    }
}

void TAConnection::startProtocol() {
    frontend_->startProtocol();
    // Chunks queued during the conversation wait for a wake-up.
    if (taskList_->queuedMultiplexerCount() > 0) ioManager_->outgoingDataIsAvailable();
}

// ---- The start-up channel ----

bool TAConnection::checkCanceled() {
    if (connectionState() != TAConnectionState::DisconnectRequested) return false;
    setState(TAConnectionState::Disconnected);
    return true;
}

void TAConnection::startupNetworkEvent() {
    // The wake-up pipe is in the select too, so a disconnect ends a wait
    // for a remote side that says nothing.
    ioManager_->selectUntilResult(ioManager_->collectNetworkFds());
    ioManager_->processSelectResult();
}

std::size_t TAConnection::write(std::span<const std::uint8_t> bytes) {
    auto backend = ioManager_->backend();
    if (!backend) throw SSHConnectionClosedException::exception();
    std::size_t held = backend->send(bytes.data(), bytes.size());
    while (held > kMaxBytesHeldWhileWriting) {
        if (checkCanceled()) throw TAConnectionCancelledException();
        startupNetworkEvent();
        held = backend->sendbuffer();
    }
    return bytes.size();
}

std::size_t TAConnection::write(const std::string& text) {
    return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::size_t TAConnection::read(std::uint8_t* buffer, std::size_t maximum) {
    if (maximum == 0) return 0;
    TAByteBuffer& dataIn = frontend_->startupBytes();
    while (dataIn.empty()) {
        if (checkCanceled()) throw TAConnectionCancelledException();
        startupNetworkEvent();
    }
    std::size_t n = std::min(maximum, dataIn.length());
    std::memcpy(buffer, dataIn.data(), n);
    dataIn.discardFirstBytes(n);
    // The back end stops reading the channel while we hold too much; what
    // the conversation has taken makes room, and only we can say so (a
    // shell that prints megabytes before its answers would otherwise leave
    // the session waiting for ever).
    if (auto backend = ioManager_->backend()) backend->unthrottle(dataIn.length());
    return n;
}

void TAConnection::readPushBack(std::span<const std::uint8_t> bytes) { frontend_->startupBytes().unPopData(bytes); }

const std::string& TAConnection::startupErrorOutput() const { return frontend_->startupErrorOutput(); }

// ---- Debug-server start mode ----

void TAConnection::runServerDebugLoops() {
    // A write to a peer that has gone must fail, not end the process before
    // the reader has seen the end of input and ended it with its status.
    ::signal(SIGPIPE, SIG_IGN);
    auto self = shared_from_this();
    // The peer on the other end of standard input is the agent; its end is
    // this process's end. The exit runs on the main thread: from the reader
    // it would tear down the process's statics under the main thread's feet.
    QSWorkerThread::detach(
        "debug server reader",
        [self] {
            const int status = self->pump_->runReadLoop() == TAChannelPump::End::EndOfInput ? 0 : 1;
            QSMainThread::perform([status] { std::exit(status); });
        },
        {});
    QSWorkerThread::detach("debug server writer", [self] { (void)self->pump_->runWriteLoop(); }, {});
}

void TAConnection::runDescriptorLoops() {
    ::signal(SIGPIPE, SIG_IGN);
    {
        std::lock_guard l(threadLock_);
        threadRunning_ = true;
    }
    setState(TAConnectionState::Connecting);
    auto self = shared_from_this();
    // The threads hold the connection until the channel has ended.
    auto writer = QSWorkerThread::start("agent writer", [self] { (void)self->pump_->runWriteLoop(); }, {});
    // Only the reading is guarded here: whatever it ends on, the writer is
    // joined (a joinable thread must never be destroyed) and the channel
    // torn down. A throw before the read loop has ended the channel ends it
    // here, which closes the list and so ends the writer.
    QSWorkerThread::detach("agent reader", [self, writer = std::make_shared<std::thread>(std::move(writer))] {
        (void)QSWorkerThread::runGuarded(
            "agent reader",
            [&] {
                if (!self->earlyBytes_.empty()) self->pump_->bytesArrived(self->earlyBytes_);
                (void)self->pump_->runReadLoop();
            },
            [&](const std::string& text) { self->pump_->channelEnded(text); });
        writer->join();
        ::close(self->fromAgent_);
        if (const int fd = self->pump_->stopWriting(); fd >= 0) ::close(fd);
        self->setState(TAConnectionState::Disconnected);
        self->threadFinished();
    }, {});
}
