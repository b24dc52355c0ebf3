// The glue to the SSH library's globals and to select, replaceable in
// tests. Stateless; safe on any thread.
#pragma once

#include <sys/select.h>

#include <memory>

#include "platform-services/ssh/SSHLibrary.h"

class Putty {
public:
    virtual ~Putty() = default;
    // Sets the library's globals once per process.
    static void initialize();
    static std::shared_ptr<Putty> putty();

    // select(2) with a timeout of that many microseconds when positive,
    // else without one (blocking).
    virtual int select(int nfds, fd_set* rset, fd_set* wset, fd_set* xset, long timeout);
    virtual void do_defaults(tamo::ssh::Config& config);
};
