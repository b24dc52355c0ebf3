/*
 * Resolves one service at a time in two asynchronous steps under a single time limit. resolve
 * opens a DNS-SD query and watches its socket; incoming data is fed to the library, which calls
 * reply with the host and port. reply starts a host lookup, and the first IPv4 address ends the
 * request through finish. finish tears the query down and then answers, while stop tears it down,
 * aborts the lookup and drops the callback.
 */
#include "shell/TANetServiceResolver.h"

#include <arpa/inet.h>
#include <dns_sd.h>

#include <QHostAddress>
#include <QHostInfo>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include "foundation/VarendalLogger.h"

namespace {

class AvahiResolver final : public TANetServiceResolver {
public:
    ~AvahiResolver() override { stop(); }

    void resolve(const QSNetService& service, int timeoutMs, Done done) override {
        stop();
        done_ = std::move(done);
        DNSServiceErrorType error = DNSServiceResolve(&ref_, 0, 0, service.name.c_str(), service.type.c_str(),
                                                      service.domain.empty() ? "local" : service.domain.c_str(),
                                                      &AvahiResolver::reply, this);
        if (error != kDNSServiceErr_NoError) {
            ref_ = nullptr;
            VLOG_DEBUG("Bonjour resolution of %@ did not start (%d)", service.name, int(error));
            // Reported from the event loop, so the caller gets the failure after resolve has
            // returned, like the other outcomes.
            QTimer::singleShot(0, &context_, [this] { finish(std::nullopt); });
            return;
        }
        notifier_ = std::make_unique<QSocketNotifier>(DNSServiceRefSockFD(ref_), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, &context_, [this] {
            // The library reads its socket only when told to; this call is what invokes reply.
            if (ref_ && DNSServiceProcessResult(ref_) != kDNSServiceErr_NoError) finish(std::nullopt);
        });
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, &context_, [this] { finish(std::nullopt); });
        timer_.start(timeoutMs);
    }

    void stop() override {
        timer_.stop();
        QObject::disconnect(&timer_, nullptr, &context_, nullptr);
        // The notifier watches the query's socket, so it goes before the query that owns the
        // descriptor.
        notifier_.reset();
        if (ref_) DNSServiceRefDeallocate(ref_);
        ref_ = nullptr;
        if (lookup_ >= 0) QHostInfo::abortHostLookup(lookup_);
        lookup_ = -1;
        done_ = nullptr;
    }

private:
    static void DNSSD_API reply(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType error, const char*,
                                const char* hostTarget, uint16_t portInNetworkOrder, uint16_t, const unsigned char*,
                                void* context) {
        auto* self = static_cast<AvahiResolver*>(context);
        if (error != kDNSServiceErr_NoError || !hostTarget) return self->finish(std::nullopt);
        // The port comes in network byte order: port 22 reads as 5632 on a little-endian machine
        // until ntohs swaps it.
        self->port_ = ntohs(portInNetworkOrder);
        self->lookup_ = QHostInfo::lookupHost(QString::fromUtf8(hostTarget), &self->context_, [self](const QHostInfo& info) {
            self->lookup_ = -1;
            for (const QHostAddress& address : info.addresses())
                if (address.protocol() == QAbstractSocket::IPv4Protocol)
                    return self->finish(address.toString().toStdString() + ":" + std::to_string(self->port_));
            VLOG_DEBUG("skipping IPv6 address...");  // the time limit answers, unless an IPv4 address comes
        });
    }

    void finish(const std::optional<std::string>& answer) {
        // Taken out before anything else, so a request is answered once and the callback, run
        // last, finds done_ free for a new resolve.
        Done done = std::move(done_);
        done_ = nullptr;
        timer_.stop();
        notifier_.reset();
        if (ref_) DNSServiceRefDeallocate(ref_);
        ref_ = nullptr;
        if (done) done(answer);
    }

    QObject context_;  // owns the connections and callbacks made here
    QTimer timer_;
    DNSServiceRef ref_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
    // The running host lookup, -1 when there is none.
    int lookup_ = -1;
    int port_ = 0;
    Done done_;
};

}  // namespace

std::unique_ptr<TANetServiceResolver> TANetServiceResolver::make() { return std::make_unique<AvahiResolver>(); }
