// The connection as the SSH library's frontend: passwords (the shortcut's,
// the keychain's, then the connect dialog's), host keys against the user
// default "knownHosts", the library's log lines as progress texts, and
// failures as connection states. All of it runs on the I/O thread.
#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalLogger.h"
#include "session/SSHIOManager.h"
#include "session/TAConnectGUI.h"
#include "session/TAConnection.h"
#include "session/TAKeychain.h"
#include "session/TAShellChannel.h"
#include "session/TAShortcut.h"
#include "tasks/TAChannelPump.h"

std::size_t TAConnection::fromBackend(const std::uint8_t* bytes, bool isStandardErr, std::size_t length) {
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
        pump_->bytesArrived(data);
    }
    return dataIn_.length() + pump_->pendingByteCount();
}

std::optional<Bytes> TAConnection::provideDataOfLength(std::size_t) {
    // Chunks go out only to the agent, never to the shell before it.
    if (bufferingForRead_) return std::nullopt;
    Bytes out;
    if (!pump_->takeQueuedBytes(out, false)) return std::nullopt;
    return out;
}

std::optional<std::string> TAConnection::getPassword() {
    auto shortcut = this->shortcut();
    if (hasTriedOriginalPassword_) {
        auto dialog = gui();
        if (!dialog) return std::nullopt;
        dialog->getNewPassword();
        // Cancelled: no password means no further try.
        if (connectionState() == TAConnectionState::DisconnectRequested) return std::nullopt;
        std::lock_guard l(propertiesLock_);
        return shortcut->password();
    }
    hasTriedOriginalPassword_ = true;
    std::optional<std::string> password;
    {
        std::lock_guard l(propertiesLock_);
        password = shortcut->password();
    }
    if (password) return password;
    // Shortcuts are stored without their password: it lives in the keychain.
    auto host = shortcut->hostname(), user = shortcut->username();
    if (!host || !user) return std::nullopt;
    return TAKeychain::getPasswordFromKeychainForHostname(*host, *user, std::nullopt, nullptr, nullptr);
}

int TAConnection::verifyHostKey(const std::string& key, const std::string& fingerprint, const std::string& host) {
    auto& defaults = QSUserDefaults::standardUserDefaults();
    PlistDictionary knownHosts = defaults.dictionaryForKey(TAKnownHostsDefaultsKey).value_or(PlistDictionary{});
    bool didChange = false;
    if (auto it = knownHosts.find(host); it != knownHosts.end()) {
        const std::string* stored = it->second.asString();
        if (stored && *stored == key) return 1;
        didChange = true;
    }
    auto dialog = gui();
    // Nobody to ask: an unknown key is refused.
    if (!dialog) return 0;
    // The status line says what waits: the user, not the encryption.
    setProgressString(kFingerprintWaitsText);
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

void TAConnection::connectionFailedWithErrorMessage(const std::string& message) {
    const auto state = connectionState();
    if (state == TAConnectionState::DisconnectRequested) {
        setState(TAConnectionState::Disconnected);
        return;
    }
    // The first reason an ended connection gives is the one the user sees.
    if (state == TAConnectionState::UnableToConnect || state == TAConnectionState::Disconnected) return;
    setErrorMessage(message);
    // A connection that worked and is lost is disconnected (its reason
    // kept); "Unable to connect" is for one that never got there.
    setState(hasBeenLive_ ? TAConnectionState::Disconnected : TAConnectionState::UnableToConnect);
}

void TAConnection::handleLogEvent(const std::string& line) {
    std::string text = translatePuttyLogEventMessage(line);
    VLOG_DEBUG("     Tamo: %@", text);
    setProgressString(text);
}

std::string TAConnection::translatePuttyLogEventMessage(const std::string& line) {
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

void TAConnection::remoteDidExit() {
    // The conversation gives the reason: it knows what the shell was doing
    // (starting the agent, say) and has the shell's standard error.
    if (inStartupConversation_) {
        remoteExitedInStartup_ = true;
        return;
    }
    std::string failure;
    if (progressString().find("onnection refused") != std::string::npos) {
        failure = kConnectionRefusedText;
    } else {
        if (errorMessage().empty()) setErrorMessage(kRemoteClosedText);
        failure = errorMessage();
    }
    connectionFailedWithErrorMessage(failure);
}

void TAConnection::setAuthType(int authType) {
    std::lock_guard l(propertiesLock_);
    authType_ = authType;
}

void TAConnection::setSSHKeyImporter(std::shared_ptr<PuttyPublicKeyImporter> importer) {
    std::lock_guard l(propertiesLock_);
    if (sshKeyImporter_)
        VLOG_DEBUG("Warning: Do you really want to be calling -setSSHKeyImporter: when sshKeyImporter != nil ?");
    sshKeyImporter_ = std::move(importer);
}

void TAConnection::outgoingChunksAvailable() { ioManager_->outgoingDataIsAvailable(); }

void TAConnection::outgoingChunksEmpty() { ioManager_->outgoingDataIsUnavailable(); }

void TAConnection::uploadProgressPercentage(double percentage) {
    if (auto dialog = gui()) dialog->updateFirstUseInstallCompletionPercentage(percentage);
}
