/*
 * Wraps one library back end, which exists from puttyBackendInit until closeSocket; outside that
 * span the calls answer neutral values such as 0, -1 or null. Questions about the connection go
 * through socket(), the others straight to the back end. A round trip measured on another thread
 * waits in an atomic and reaches the library at the next selectResultForEvent.
 */
#include "session/SSHBackend.h"

#include "foundation/VarendalLogger.h"

using namespace tamo::ssh;

SSHBackend::~SSHBackend() {
    // In a destructor the virtual call runs this class's own closeSocket, not a subclass's
    // override.
    VLOG_DEBUG("%@ deallocating", description());
    closeSocket();
}

std::string SSHBackend::description() const { return qsFormat("<SSHBackend %@@%@>", config_.username, config_.host); }

std::optional<std::string> SSHBackend::puttyBackendInit(SSHFrontend* frontend, Config& config, const std::string& host,
                                                        int port, std::string* realhost, bool nodelay,
                                                        bool tcpKeepAlive) {
    // The table ends at an entry whose create is null; without an SSH entry table_ stays null and
    // the next check answers the error.
    for (const BackendEntry* entry = backends; entry->create; ++entry)
        if (entry->protocol == kProtocolSSH) {
            table_ = entry;
            break;
        }
    if (!table_ || !frontend) return std::string("Internal Error: unable to create SSH backend.");
    // The I/O manager passes the very record getConfig() gave it, so the address test avoids
    // copying it onto itself.
    if (&config != &config_) config_ = config;
    // Kept even when init reports an error, so closeSocket still has to free it.
    backend_ = table_->create();
    return backend_->init(*frontend, config_, host, port, realhost, nodelay, tcpKeepAlive);
}

Socket* SSHBackend::socket() { return backend_ ? backend_->socket() : nullptr; }

int SSHBackend::rwxState() {
    Socket* s = socket();
    return s ? s->rwxState() : 0;
}

int SSHBackend::fileDescriptor() {
    Socket* s = socket();
    return s ? s->fileDescriptor() : -1;
}

int SSHBackend::networkSocket() {
    Socket* s = socket();
    return s ? s->networkSocket() : -1;
}

void SSHBackend::passRoundTrip() {
    // Reading and clearing in one step loses no value stored meanwhile by another thread. Only the
    // newest counts: 40000 then 55000 before an event passes on 55000.
    if (std::int64_t micros = roundTripMicros_.exchange(0); micros > 0 && backend_)
        backend_->setRoundTrip(std::chrono::microseconds(micros));
}

int SSHBackend::selectResultForEvent(int event) {
    passRoundTrip();
    Socket* s = socket();
    // SSHIOManager takes 0 as the end of the session and throws, so a missing socket ends it too.
    return s ? s->selectResultForEvent(event) : 0;
}

int SSHBackend::sendok() { return backend_ ? backend_->sendok() : 0; }

std::size_t SSHBackend::sendbuffer() { return backend_ ? backend_->sendbuffer() : 0; }

int SSHBackend::socketBufferSize() {
    Socket* s = socket();
    return s ? s->socketBufferSize() : 0;
}

std::size_t SSHBackend::send(const std::uint8_t* bytes, std::size_t length) {
    return backend_ ? backend_->send(bytes, length) : length;
}

void SSHBackend::provide_logctx(LogContext* context) {
    if (backend_) backend_->provide_logctx(context);
}

int SSHBackend::exitcode() { return backend_ ? backend_->exitcode() : -1; }

void SSHBackend::closeSocket() {
    if (!backend_) return;
    backend_->free();
    backend_.reset();
}

int SSHBackend::fallback_cmd() { return backend_ ? ssh_fallback_cmd(*backend_) : 0; }

void SSHBackend::unthrottle(std::size_t bufsize) {
    if (backend_) backend_->unthrottle(bufsize);
}

std::string SSHBackend::cipherName() { return backend_ ? backend_->cipherName() : std::string(); }

std::shared_ptr<SSHBackendFactory> SSHBackendFactory::factory() { return std::make_shared<SSHBackendFactory>(); }

std::shared_ptr<SSHBackend> SSHBackendFactory::newSSHBackend() { return std::make_shared<SSHBackend>(); }
