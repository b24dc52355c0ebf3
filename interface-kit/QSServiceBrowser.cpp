/*
 * Runs one dns_sd browse at a time and passes what it finds to the delegate.
 * searchForServicesOfType() opens the browse and watches its socket from the Qt event loop; when
 * data arrives, DNSServiceProcessResult() calls browseReply(), which uses its context pointer to
 * reach reply() on the browser. A new search and the destructor both go through stop() first.
 */
#include "interface-kit/QSServiceBrowser.h"

#include <QSocketNotifier>
#include <dns_sd.h>

#include "foundation/VarendalLogger.h"

namespace {

void DNSSD_API browseReply(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType errorCode,
                           const char* name, const char* type, const char* domain, void* context) {
    static_cast<QSAvahiServiceBrowser*>(context)->reply(flags, errorCode, name, type, domain);
}

}  // namespace

QSAvahiServiceBrowser::QSAvahiServiceBrowser() = default;

// The delegate is dropped first so that stop() does not call it from a browser being destroyed.
QSAvahiServiceBrowser::~QSAvahiServiceBrowser() {
    delegate_ = nullptr;
    stop();
}

void QSAvahiServiceBrowser::searchForServicesOfType(const std::string& type, const std::string& domain) {
    stop();
    DNSServiceRef ref = nullptr;
    DNSServiceErrorType error =
        DNSServiceBrowse(&ref, 0, 0, type.c_str(), domain.empty() ? nullptr : domain.c_str(), browseReply, this);
    if (error != kDNSServiceErr_NoError) {
        // Most often no Avahi daemon runs here: there is nothing to find,
        // which is no fault of the user's.
        VLOG_ALWAYS("Bonjour browsing for %s is not available (error %d); no servers will be listed", type.c_str(),
                    static_cast<int>(error));
        return;
    }
    ref_ = ref;
    notifier_ = std::make_unique<QSocketNotifier>(DNSServiceRefSockFD(ref_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        DNSServiceErrorType e = DNSServiceProcessResult(ref_);
        if (e != kDNSServiceErr_NoError) {
            VLOG_ALWAYS("Bonjour browsing stopped (error %d)", static_cast<int>(e));
            auto* delegate = delegate_;
            stop();
            if (delegate) delegate->netServiceBrowserDidNotSearch(e);
        }
    });
    if (delegate_) delegate_->netServiceBrowserWillSearch();
}

void QSAvahiServiceBrowser::stop() {
    if (!ref_) return;
    // The notifier goes before the reference, because deallocating closes the socket it watches.
    // ref_ is null before the delegate hears of it, so a stop() called from there returns at once.
    notifier_.reset();
    DNSServiceRefDeallocate(ref_);
    ref_ = nullptr;
    if (delegate_) delegate_->netServiceBrowserDidStopSearch();
}

void QSAvahiServiceBrowser::reply(unsigned flags, int errorCode, const char* name, const char* type,
                                  const char* domain) {
    if (!delegate_) return;
    if (errorCode != kDNSServiceErr_NoError) {
        delegate_->netServiceBrowserDidNotSearch(errorCode);
        return;
    }
    QSNetService service{name ? name : "", type ? type : "", domain ? domain : ""};
    // Set while further results are already queued, so a delegate can put off refreshing until the
    // last. Without the Add flag the service has gone.
    bool moreComing = flags & kDNSServiceFlagsMoreComing;
    if (flags & kDNSServiceFlagsAdd)
        delegate_->netServiceBrowserDidFindService(service, moreComing);
    else
        delegate_->netServiceBrowserDidRemoveService(service, moreComing);
}
