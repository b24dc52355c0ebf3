// The connection's frontend to the SSH library: the channel's bytes,
// passwords (the shortcut's, the keychain's, then the connect dialog's),
// host keys against the user default "knownHosts", the library's log lines
// as progress texts, and failures as connection states. All of it runs on
// the I/O thread.
#include "session/TAConnectionFrontend.h"

#include <span>

#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalLogger.h"
#include "session/TAConnectGUI.h"
#include "session/TAConnection.h"
#include "session/TAKeychain.h"
#include "session/TAShellChannel.h"
#include "session/TAShortcut.h"
#include "tasks/TAChannelPump.h"

TAConnectionFrontend::TAConnectionFrontend(TAConnection& connection, TAChannelPump& pump)
    : connection_(connection), pump_(pump) {
    dataIn_.prepareAppend(kInitialReceiveCapacity);
}

std::size_t TAConnectionFrontend::fromBackend(const std::uint8_t* bytes, bool isStandardErr, std::size_t length) {
    std::span<const std::uint8_t> data(bytes, length);
    bytesReceived_ += length;
    if (isStandardErr) {
        VLOG_DEBUG("stderr: %@", std::string(data.begin(), data.end()));
        // Kept while the shell runs: the remote side's own reason when the
        // agent cannot start there.
        if (bufferingForRead_) {
            startupErrorOutput_.append(data.begin(), data.end());
            if (startupErrorOutput_.size() > TAShellChannel::kMaxErrorOutput)
                startupErrorOutput_.erase(0, startupErrorOutput_.size() - TAShellChannel::kMaxErrorOutput);
        }
    } else if (bufferingForRead_) {
        dataIn_.append(data);
    } else {
        pump_.bytesArrived(data);
    }
    return dataIn_.length() + pump_.pendingByteCount();
}

std::optional<Bytes> TAConnectionFrontend::provideDataOfLength(std::size_t) {
    // Chunks go out only to the agent, never to the shell before it.
    if (bufferingForRead_) return std::nullopt;
    Bytes out;
    if (!pump_.takeQueuedBytes(out, false)) return std::nullopt;
    return out;
}

std::optional<std::string> TAConnectionFrontend::getPassword() {
    if (hasTriedOriginalPassword_) {
        auto dialog = connection_.gui();
        if (!dialog) return std::nullopt;
        dialog->getNewPassword();
        // Cancelled: no password means no further try.
        if (connection_.connectionState() == TAConnectionState::DisconnectRequested) return std::nullopt;
        return connection_.shortcutPassword();
    }
    hasTriedOriginalPassword_ = true;
    if (auto password = connection_.shortcutPassword()) return password;
    auto shortcut = connection_.shortcut();
    // Shortcuts are stored without their password: it lives in the keychain.
    auto host = shortcut->hostname(), user = shortcut->username();
    if (!host || !user) return std::nullopt;
    return TAKeychain::getPasswordFromKeychainForHostname(*host, *user, std::nullopt, nullptr, nullptr);
}

int TAConnectionFrontend::verifyHostKey(const std::string& key, const std::string& fingerprint,
                                        const std::string& host) {
    auto& defaults = QSUserDefaults::standardUserDefaults();
    PlistDictionary knownHosts = defaults.dictionaryForKey(TAKnownHostsDefaultsKey).value_or(PlistDictionary{});
    bool didChange = false;
    if (auto it = knownHosts.find(host); it != knownHosts.end()) {
        const std::string* stored = it->second.asString();
        if (stored && *stored == key) return 1;
        didChange = true;
    }
    auto dialog = connection_.gui();
    // Nobody to ask: an unknown key is refused.
    if (!dialog) return 0;
    // The status line says what waits: the user, not the encryption.
    connection_.setProgressString(TAConnection::kFingerprintWaitsText);
    switch (dialog->verifyFingerprint(fingerprint, didChange)) {
        case TAConnectGUI::kFingerprintAcceptAndSave:
            knownHosts[host] = PlistValue(key);
            defaults.setObject(PlistValue(knownHosts), TAKnownHostsDefaultsKey);
            defaults.synchronize();
            return 1;
        case TAConnectGUI::kFingerprintAcceptOnce:
            return 1;
        default:
            return 0;
    }
}

int TAConnectionFrontend::state() { return static_cast<int>(connection_.connectionState()); }

void TAConnectionFrontend::setState(int state) { connection_.setState(state); }

void TAConnectionFrontend::connectionFailedWithErrorMessage(const std::string& message) {
    connection_.connectionFailedWithErrorMessage(message);
}

void TAConnectionFrontend::handleLogEvent(const std::string& line) {
    std::string text = translatePuttyLogEventMessage(line);
    VLOG_DEBUG("     Tamo: %@", text);
    connection_.setProgressString(text);
}

std::string TAConnectionFrontend::translatePuttyLogEventMessage(const std::string& line) {
    static const std::pair<const char*, const char*> table[] = {
        {"Server version:", "Establishing encrypted SSH connection..."},
        {"We claim version:", "Establishing encrypted SSH connection..."},
        {"Doing Diffie-Hellman", "Performing exponential key agreement..."},
        {"Host key fingerprint", "Initializing encryption subsystems..."},
        {"ssh-rsa", "Initializing encryption subsystems..."},
        {"Initialised Blowfish client", "Initialized outbound encryption subsystem"},
        {"Initialised Blowfish server", "Initialized inbound encryption subsystem"},
        {"Keyboard-interactive", "Performing encrypted authentication..."},
        {"Sent password", "Performing encrypted authentication..."},
        {"Started a shell/command", "Starting Tamo session..."},
    };
    for (const auto& [prefix, text] : table)
        if (line.starts_with(prefix)) return text;
    return line;
}

void TAConnectionFrontend::remoteDidExit() {
    // The conversation gives the reason: it knows what the shell was doing
    // (starting the agent, say) and has the shell's standard error.
    if (inStartupConversation_) {
        remoteExitedInStartup_ = true;
        return;
    }
    std::string failure;
    if (connection_.progressString().find("onnection refused") != std::string::npos) {
        failure = TAConnection::kConnectionRefusedText;
    } else {
        if (connection_.errorMessage().empty()) connection_.setErrorMessage(TAConnection::kRemoteClosedText);
        failure = connection_.errorMessage();
    }
    connection_.connectionFailedWithErrorMessage(failure);
}

void TAConnectionFrontend::setAuthType(int authType) {
    std::lock_guard l(lock_);
    authType_ = authType;
}

void TAConnectionFrontend::setSSHKeyImporter(std::shared_ptr<PuttyPublicKeyImporter> importer) {
    std::lock_guard l(lock_);
    if (sshKeyImporter_)
        VLOG_DEBUG("Warning: Do you really want to be calling -setSSHKeyImporter: when sshKeyImporter != nil ?");
    sshKeyImporter_ = std::move(importer);
}

int TAConnectionFrontend::authType() const {
    std::lock_guard l(lock_);
    return authType_;
}

std::shared_ptr<PuttyPublicKeyImporter> TAConnectionFrontend::sshKeyImporter() const {
    std::lock_guard l(lock_);
    return sshKeyImporter_;
}

void TAConnectionFrontend::startProtocol() {
    bufferingForRead_ = false;
    // Bytes that came with the agent's start line belong to the protocol.
    if (!dataIn_.empty()) {
        Bytes early = dataIn_.toBytes();
        dataIn_.clear();
        pump_.bytesArrived(early);
    }
    dataIn_.releaseStorage();
}
