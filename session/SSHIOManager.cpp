#include "session/SSHIOManager.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "session/SSHKeyImporter.h"

using namespace tamo::ssh;

SSHIOManager::SSHIOManager() : SSHIOManager(SSHBackendFactory::factory(), Putty::putty()) {}

SSHIOManager::SSHIOManager(std::shared_ptr<SSHBackendFactory> backendFactory)
    : SSHIOManager(std::move(backendFactory), std::make_shared<Putty>()) {}

SSHIOManager::SSHIOManager(std::shared_ptr<SSHBackendFactory> backendFactory, std::shared_ptr<Putty> putty)
    : backendFactory_(std::move(backendFactory)),
      putty_(std::move(putty)) {
    Putty::initialize();
    FD_ZERO(&rset_);
    FD_ZERO(&wset_);
    FD_ZERO(&xset_);
}

SSHIOManager::~SSHIOManager() {
    if (backend_) backend_->provide_logctx(nullptr);
    log_free(logctx_);
    frontend_ = nullptr;
    backend_.reset();
    std::lock_guard l(pipeLock_);
    for (auto& fd : selfpipe_) fd.reset();
    for (auto& fd : interruptPipe_) fd.reset();
}

int SSHIOManager::openFrontend(SSHFrontend* frontend, const std::string& hostname, int port,
                               const std::string& username, const std::string& command) {
    backend_ = backendFactory_->newSSHBackend();
    frontend_ = frontend;
    {
        std::lock_guard l(pipeLock_);
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return -1;
        selfpipe_[0].reset(ends[0]);
        selfpipe_[1].reset(ends[1]);
        if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
        interruptPipe_[0].reset(ends[0]);
        interruptPipe_[1].reset(ends[1]);
        if (fcntl(selfpipe_[0].get(), F_SETFL, O_NONBLOCK) != 0) TA_RAISE("could not set self pipe to non blocking");
        // A full pipe already wakes the select, so a wake byte that does not
        // fit is not needed; blocking on it could stall the thread that holds
        // the task list's queue lock.
        (void)fcntl(selfpipe_[1].get(), F_SETFL, O_NONBLOCK);
    }

    Config& config = backend_->getConfig();
    putty_->do_defaults(config);
    // Values that do not fit the record are refused: a cut user name would
    // log in as somebody else, a cut host name would reach another machine.
    struct Field {
        const std::string& value;
        std::size_t size;
        const char* message;
    };
    for (const Field& f : {Field{username, kUsernameFieldSize, "The user name is too long."},
                           Field{hostname, kHostFieldSize, "The host name is too long."},
                           Field{command, kRemoteCommandFieldSize, "The remote command is too long."}}) {
        if (f.value.size() >= f.size) {
            if (frontend_) frontend_->connectionFailedWithErrorMessage(f.message);
            return -1;
        }
    }
    config.username = username;
    config.host = hostname;
    config.remote_cmd = command;
    config.port = port == 0 ? kDefaultPort : port;
    config.nopty = 1;
    // Ciphers stay the library's modern defaults.

    auto importer = SSHKeyImporter::importer();
    if (QSUserDefaults::standardUserDefaults().boolForKey(kUsePublicKeyDefault)) {
        if (importer->readKey()) {
            if (frontend_) frontend_->setSSHKeyImporter(importer);
            config.userkey = importer->puttyKeyStruct();
        }
    } else {
        // Switched off since a key was loaded: it must not linger.
        importer->deleteKey();
    }

    std::string realhost;
    // No delay: small requests must not wait for more bytes to join them.
    // Keep-alive: a peer that vanishes without a word is noticed.
    std::optional<std::string> error =
        backend_->puttyBackendInit(frontend_, config, config.host, config.port, &realhost,
                                   /*nodelay=*/true, /*keepalive=*/true);
    if (!error) {
        logctx_ = log_init(this, config);
        backend_->provide_logctx(logctx_.get());
        return 0;
    }
    if (frontend_) frontend_->connectionFailedWithErrorMessage(*error);
    return -1;
}

int SSHIOManager::createFDSetsForEvents(int mask) {
    FD_ZERO(&rset_);
    FD_ZERO(&wset_);
    FD_ZERO(&xset_);
    if (mask == 0) return 0;
    int fd = backend_->fileDescriptor();
    if (fd < 0 || fd >= FD_SETSIZE) return 0;
    if (mask & Socket::kRead) FD_SET(fd, &rset_);
    if (mask & Socket::kWrite) FD_SET(fd, &wset_);
    if (mask & Socket::kExcept) FD_SET(fd, &xset_);
    return fd + 1;
}

int SSHIOManager::selfPipeReadEnd() const {
    std::lock_guard l(pipeLock_);
    return selfpipe_[0].get();
}

int SSHIOManager::interruptPipeReadEnd() const {
    std::lock_guard l(pipeLock_);
    return interruptPipe_[0].get();
}

long SSHIOManager::roomInLibrary() { return kMaxBytesInLibrary - long(backend_->sendbuffer()); }

int SSHIOManager::collectNetworkFds() {
    // A session that is over would leave only the pipe to wait for, and
    // nothing may ever write to it.
    int mask = backend_ ? backend_->rwxState() : 0;
    if (mask == 0) throw SSHConnectionClosedException::exception();
    int nfds = createFDSetsForEvents(mask);
    int fd = backend_->fileDescriptor();
    int pipeFd = selfPipeReadEnd();
    // The pipe stays readable for as long as the frontend holds data, so it
    // is worth waiting for only while the library would take some. When the
    // library is full (the channel's window closed, or its bytes still
    // leaving) the socket alone tells when that changes: a window adjust to
    // read, or room to write. Waiting on the pipe then would return at once,
    // every turn, and spin a CPU until the window opens.
    bool socketWaitsToWrite = fd >= 0 && FD_ISSET(fd, &wset_);
    if (!socketWaitsToWrite && pipeFd >= 0 && roomInLibrary() > 0) {
        FD_SET(pipeFd, &rset_);
        if (pipeFd + 1 > nfds) nfds = pipeFd + 1;
    }
    if (int interruptFd = interruptPipeReadEnd(); interruptFd >= 0 && interruptFd < FD_SETSIZE) {
        FD_SET(interruptFd, &rset_);
        if (interruptFd + 1 > nfds) nfds = interruptFd + 1;
    }
    return nfds;
}

int SSHIOManager::selectUntilResult(int nfds) {
    for (;;) {
        fd_set r = rset_, w = wset_, x = xset_;
        int result = putty_->select(nfds, &r, &w, &x, 0);
        if (result >= 0) {
            rset_ = r;
            wset_ = w;
            xset_ = x;
            // Taken once: the caller looks at its reasons after this turn.
            if (int fd = interruptPipeReadEnd(); fd >= 0 && fd < FD_SETSIZE && FD_ISSET(fd, &rset_)) {
                std::lock_guard l(pipeLock_);
                char drained[16];
                while (::read(interruptPipe_[0].get(), drained, sizeof drained) > 0) {
                }
            }
            return result;
        }
        if (errno == EINTR) continue;
        VLOG_DEBUG("select returned error %d (%d)", result, errno);
        throw SSHConnectionClosedException::exception();
    }
}

void SSHIOManager::processSelectResult() {
    int fd = backend_ ? backend_->fileDescriptor() : -1;
    if (fd < 0) return;
    bool except = FD_ISSET(fd, &xset_), read = FD_ISSET(fd, &rset_), write = FD_ISSET(fd, &wset_);
    if (except && backend_->selectResultForEvent(Socket::kExcept) == 0) throw SSHConnectionClosedException::exception();
    if (read && backend_->selectResultForEvent(Socket::kRead) == 0) throw SSHConnectionClosedException::exception();
    if (write && backend_->selectResultForEvent(Socket::kWrite) == 0) throw SSHConnectionClosedException::exception();
}

bool SSHIOManager::processConnectEvent() {
    if (backend_->sendok()) return true;
    // Waits for what the library waits for (asking for writability as well
    // would spin while the server thinks), and for a wake-up: a disconnect
    // asked for while the server is slow to answer ends the wait.
    selectUntilResult(collectNetworkFds());
    processSelectResult();
    return backend_->sendok() != 0;
}

void SSHIOManager::processNetworkEvent() {
    int nfds = collectNetworkFds();
    selectUntilResult(nfds);
    processSelectResult();
    writeFromFrontend();
}

void SSHIOManager::writeFromFrontend() {
    if (!backend_ || !frontend_) return;
    const long room = roomInLibrary();
    if (room <= 0) return;
    // The frontend hands whole chunks, so the data may be longer than the room.
    std::optional<Bytes> data = frontend_->provideDataOfLength(std::size_t(room));
    if (data) (void)backend_->send(*data);
}

void SSHIOManager::outgoingDataIsAvailable() {
    std::lock_guard l(pipeLock_);
    if (!selfpipe_[1]) return;
    char wake = 'x';
    ssize_t written = ::write(selfpipe_[1].get(), &wake, 1);
    (void)written;
}

void SSHIOManager::interrupt() {
    std::lock_guard l(pipeLock_);
    if (!interruptPipe_[1]) return;
    char wake = 'i';
    ssize_t written = ::write(interruptPipe_[1].get(), &wake, 1);
    (void)written;
}

void SSHIOManager::outgoingDataIsUnavailable() {
    std::lock_guard l(pipeLock_);
    if (!selfpipe_[0]) return;
    char drained;
    while (::read(selfpipe_[0].get(), &drained, 1) > 0) {
    }
}

void SSHIOManager::close() {
    {
        std::lock_guard l(pipeLock_);
        for (auto& fd : selfpipe_) fd.reset();
        for (auto& fd : interruptPipe_) fd.reset();
    }
    if (backend_) backend_->closeSocket();
}

std::string SSHIOManager::rwxForFD(int fd) {
    std::string letters;
    if (fd < 0 || fd >= FD_SETSIZE) return letters;
    if (FD_ISSET(fd, &rset_)) letters += "r";
    if (FD_ISSET(fd, &wset_)) letters += "w";
    if (FD_ISSET(fd, &xset_)) letters += "x";
    return letters;
}

void SSHIOManager::logSelectDebugInfo() {
    int fd = backend_ ? backend_->fileDescriptor() : -1;
    VLOG_DEBUG("selecting backend: %@ selfpipe: %@", rwxForFD(fd), rwxForFD(selfPipeReadEnd()));
}

void SSHIOManager::closeRandomly() {
    if (random() < 214748364) {
        VLOG_DEBUG("simulating connection closed");
        if (backend_) backend_->closeSocket();
    }
}
