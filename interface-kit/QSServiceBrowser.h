// Finding network services announced over multicast DNS. The browser
// controller speaks to a QSServiceBrowser; the application's one sits on
// Avahi's dns_sd compatibility library, tests put in their own.
#pragma once

#include <memory>
#include <string>

class QSocketNotifier;

// A service as browsing reports it; two are the same service when name,
// type and domain are equal.
struct QSNetService {
    std::string name;
    std::string type;
    std::string domain;
    friend bool operator==(const QSNetService&, const QSNetService&) = default;
};

class QSServiceBrowserDelegate {
public:
    virtual ~QSServiceBrowserDelegate() = default;
    virtual void netServiceBrowserWillSearch() = 0;
    virtual void netServiceBrowserDidStopSearch() = 0;
    virtual void netServiceBrowserDidNotSearch(int errorCode) = 0;
    virtual void netServiceBrowserDidFindService(const QSNetService& service, bool moreComing) = 0;
    virtual void netServiceBrowserDidRemoveService(const QSNetService& service, bool moreComing) = 0;
};

class QSServiceBrowser {
public:
    virtual ~QSServiceBrowser() = default;
    // The delegate outlives the search or is detached first (null).
    virtual void setDelegate(QSServiceBrowserDelegate* delegate) = 0;
    // Never blocks; reports go to the delegate on the main thread.
    virtual void searchForServicesOfType(const std::string& type, const std::string& domain) = 0;
    virtual void stop() = 0;
};

// Browsing through the Avahi daemon; its socket is watched from the Qt
// event loop. Where no daemon runs, the search finds nothing and says so
// in the log.
class QSAvahiServiceBrowser : public QSServiceBrowser {
public:
    QSAvahiServiceBrowser();
    ~QSAvahiServiceBrowser() override;
    void setDelegate(QSServiceBrowserDelegate* delegate) override { delegate_ = delegate; }
    void searchForServicesOfType(const std::string& type, const std::string& domain) override;
    void stop() override;

    // The dns_sd library's callback lands here.
    void reply(unsigned flags, int errorCode, const char* name, const char* type, const char* domain);

private:
    QSServiceBrowserDelegate* delegate_ = nullptr;
    struct _DNSServiceRef_t* ref_ = nullptr;   // the running search, if any
    std::unique_ptr<QSocketNotifier> notifier_;  // watches ref_'s socket
};
