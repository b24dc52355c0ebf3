// The frontend of one SSH login: the object the SSH library and the I/O
// manager call back (the connection, in the application). All calls arrive on
// the thread that drives the back end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/QSBytes.h"

class PuttyPublicKeyImporter;

class SSHFrontend {
public:
    // The connection states the library sets or looks at.
    static constexpr int kStateConnecting = 1;
    static constexpr int kStateDisconnectRequested = 4;
    static constexpr int kStateDisconnecting = 5;

    virtual ~SSHFrontend() = default;

    // Channel bytes from the remote command; answers how many bytes the
    // frontend now holds unprocessed (the library stops reading when that
    // grows too large, until unthrottle).
    virtual std::size_t fromBackend(const std::uint8_t* bytes, bool isStandardErr, std::size_t length) = 0;
    // The next bytes to send, or nothing; may be longer than `length`.
    virtual std::optional<Bytes> provideDataOfLength(std::size_t length) = 0;
    // The password to try next, or nothing to give up.
    virtual std::optional<std::string> getPassword() = 0;
    // The server's host key ("<type> <base64>"), its "SHA256:..." fingerprint
    // and the host it is known under ("[host]:port" for ports other than 22).
    // 1 accepts, 0 rejects.
    virtual int verifyHostKey(const std::string& key, const std::string& fingerprint, const std::string& host) = 0;
    virtual int state() = 0;
    virtual void setState(int state) = 0;
    virtual void connectionFailedWithErrorMessage(const std::string& message) = 0;
    virtual void handleLogEvent(const std::string& line) = 0;
    virtual void remoteDidExit() = 0;
    virtual void setAuthType(int authType) = 0;
    virtual void setSSHKeyImporter(std::shared_ptr<PuttyPublicKeyImporter> importer) = 0;
};
