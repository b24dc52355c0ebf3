/*
 * Routes the SSH library's global defaults and select(2) through one replaceable object; putty()
 * and do_defaults both run the one-time setup first.
 */
#include "session/Putty.h"

#include <mutex>

void Putty::initialize() {
    static std::once_flag once;
    std::call_once(once, [] {
        tamo::ssh::default_protocol = tamo::ssh::kProtocolSSH;
        tamo::ssh::default_port = tamo::ssh::kDefaultPort;
    });
}

std::shared_ptr<Putty> Putty::putty() {
    initialize();
    return std::make_shared<Putty>();
}

int Putty::select(int nfds, fd_set* rset, fd_set* wset, fd_set* xset, long timeout) {
    if (timeout > 0) {
        // 2500000 microseconds become 2 s and 500000 µs, since tv_usec must stay below one
        // million.
        timeval tv{timeout / 1000000, timeout % 1000000};
        return ::select(nfds, rset, wset, xset, &tv);
    }
    return ::select(nfds, rset, wset, xset, nullptr);
}

void Putty::do_defaults(tamo::ssh::Config& config) {
    initialize();
    tamo::ssh::do_defaults(config);
}
