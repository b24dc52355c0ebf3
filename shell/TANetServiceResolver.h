// Finding the address of an SSH host that Bonjour announced: the service's
// host and port (DNS-SD resolution through Avahi's dns_sd compatibility
// library), then the host's IPv4 address. The answer is "<address>:<port>";
// a host with only IPv6 addresses, or none within the time limit, is not
// resolved. The connect dialog resolves the service the user picked or named.
//
// Main thread only; the answer comes from the event loop, once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "interface-kit/QSServiceBrowser.h"

class TANetServiceResolver {
public:
    // "<IPv4 address>:<port>", or nothing when the service did not resolve.
    using Done = std::function<void(const std::optional<std::string>& addressAndPort)>;

    virtual ~TANetServiceResolver() = default;
    // Starts resolving; a second call replaces the first (which is not answered).
    virtual void resolve(const QSNetService& service, int timeoutMs, Done done) = 0;
    // Stops without answering.
    virtual void stop() = 0;

    // The Avahi resolver.
    static std::unique_ptr<TANetServiceResolver> make();
};
