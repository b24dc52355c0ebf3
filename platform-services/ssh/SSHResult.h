// The result of the SSH layer's system-facing steps (name look-up, socket,
// connect): code 0 for success, a message users may see, and the errno or
// resolver code behind it.
#pragma once

#include <string>

namespace tamo::ssh {

struct [[nodiscard]] SSHResult {
    int code = 0;
    std::string message;
    int sysErrno = 0;

    bool ok() const { return code == 0; }
    explicit operator bool() const { return ok(); }

    static SSHResult success() { return {}; }
    static SSHResult failure(std::string message, int sysErrno = 0) { return {-1, std::move(message), sysErrno}; }
};

}  // namespace tamo::ssh
