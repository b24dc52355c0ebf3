// Thrown to the connection thread when the SSH session is over: select
// failed, or the library reported the connection closed for a ready event.
#pragma once

#include "foundation/QSException.h"

class SSHConnectionClosedException : public TAException {
public:
    SSHConnectionClosedException() : TAException("SSHConnectionClosedException", "") {}
    // A new exception with that name, no reason and no user info.
    static SSHConnectionClosedException exception() { return SSHConnectionClosedException(); }
};
