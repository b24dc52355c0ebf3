// What a connection asks of its connect dialog while it logs in: a new
// password when the server refused one, a decision about a host key it does
// not know, and the sheet shown while the agent is installed. The dialog
// implements it; tests answer with a scripted double.
//
// The connection holds its dialog (shared) until it becomes live. Every call
// comes from the connection's I/O thread; getNewPassword and
// verifyFingerprint block that thread until the user has answered (the
// dialog moves to the main thread itself), the three sheet calls return at
// once.
#pragma once

#include <string>

class TAConnectGUI {
public:
    // Answers of verifyFingerprint.
    static constexpr int kFingerprintCancel = 1;
    static constexpr int kFingerprintAcceptOnce = 2;
    static constexpr int kFingerprintAcceptAndSave = 3;

    virtual ~TAConnectGUI() = default;

    // The server refused the password: asks the user for another. Try
    // again stores the new text as the connection's shortcut password;
    // cancel asks the connection to disconnect (state 4). Returns once the
    // user has done either.
    virtual void getNewPassword() = 0;
    // A host key the user has not accepted before (didChange: another key
    // was stored for the host). Answers kFingerprintCancel,
    // kFingerprintAcceptOnce or kFingerprintAcceptAndSave.
    virtual int verifyFingerprint(const std::string& fingerprint, bool didChange) = 0;
    // The agent is being installed on the remote machine.
    virtual void showFirstUseSheet() {}
    virtual void endFirstUseSheet() {}
    // Progress of the agent's upload, 0 to 100.
    virtual void updateFirstUseInstallCompletionPercentage(double percentage) { (void)percentage; }
};
