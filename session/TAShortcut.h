// A saved way to reach a remote folder and, optionally, to transfer files
// there or from there: host or Bonjour name, user, port, the remote folder
// to show, upload and download lists, a preset answer for conflicts, and
// the outcome of the transfer it started. Its whole state is the property
// dictionary of the envelope under the keys below, so it travels as a
// dictionary (favourites), as a shortcut file and as a "tamo" URL.
//
// Passwords live in the keychain. A password may sit in a shortcut while a
// connection uses it, and old files and favourites may still carry one
// (it is read), but the stored forms (toDictionary, toData, writeToFile)
// never hold it, and every text made for a log (description,
// redactedDescription, redactedURL) shows it masked.
//
// Shortcuts are shared (std::shared_ptr) and used on one thread at a time,
// except that a connection's thread reads host, port, user and password
// while the connect dialog may set a re-entered password; the connection
// orders those two.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/QSBytes.h"
#include "foundation/QSPropertyListObject.h"

class TATask;

inline constexpr const char* TAShortcutZeroconfNameKey = "zeroconfName";
inline constexpr const char* TAShortcutHostnameKey = "hostname";
inline constexpr const char* TAShortcutUsernameKey = "username";
inline constexpr const char* TAShortcutPasswordKey = "password";
inline constexpr const char* TAShortcutRelativePathKey = "relativePath";
inline constexpr const char* TAShortcutPortKey = "port";
inline constexpr const char* TAShortcutConflictResolutionKey = "conflictResolution";
inline constexpr const char* TAShortcutForceNewConnectionKey = "forceNewConnection";
inline constexpr const char* TAShortcutLocalUploadPathsKey = "localUploadPaths";
inline constexpr const char* TAShortcutRemoteUploadDestinationKey = "remoteUploadDestination";
inline constexpr const char* TAShortcutRemoteDownloadPathsKey = "remoteDownloadPaths";
inline constexpr const char* TAShortcutLocalDownloadDestinationKey = "localDownloadDestination";
inline constexpr const char* TAShortcutTaskExitStateKey = "taskExitState";
inline constexpr const char* TAShortcutTaskExitMessageKey = "taskExitMessage";
inline constexpr const char* TAShortcutAutoDeleteShortcutFileAfterUseKey = "autoDeleteShortcutFileAfterUse";
inline constexpr const char* TAShortcutCommentsKey = "comments";

inline constexpr const char* TAShortcutFilenameExtension = "TamoShortcut";
// A shortcut file's Finder type, which the application's file opener
// checks, and its creator.
inline constexpr std::uint32_t TAShortcutMacType = fourCC("TAsc");
inline constexpr const char* TAShortcutMacTypeAsQuotedString = "'TAsc'";
inline constexpr std::uint32_t TAShortcutMacCreator = fourCC("Tamo");

// Written to shortcut files: they may name private hosts and folders.
inline constexpr int TAShortcutFileMode = 0600;

// What a password looks like in every text made for a log.
inline constexpr const char* TAShortcutMaskedPassword = "********";

class TAScriptCommand;

class TAShortcut : public QSPropertyListObject {
public:
    // Limits on the decoded fields of a URL, each the most its use can take.
    static constexpr std::size_t kMaxURLLength = 16384;       // a longest path, percent-escaped, and the rest
    static constexpr std::size_t kMaxHostnameLength = 255;    // a DNS name (253) or a Bonjour name (63 UTF-8 bytes)
    static constexpr std::size_t kMaxUsernameLength = 255;    // the longest login name Unix systems allow
    static constexpr std::size_t kMaxPasswordLength = 1024;   // far beyond any typed password
    static constexpr std::size_t kMaxPathLength = 4096;       // PATH_MAX
    static constexpr std::int64_t kMaxPort = 65535;

    TAShortcut() = default;
    static std::shared_ptr<TAShortcut> shortcut();

    // A shortcut from a "tamo" URL (scheme in any case):
    // tamo://[user[:password]@]host[:port][/path][?query][#fragment].
    // Host, user, password and path are percent-decoded as UTF-8; the path
    // loses its trailing slashes ("/" stays "/"); query and fragment are
    // ignored; empty fields are left out. Other schemes, a missing host,
    // bad escapes, text that is not UTF-8, NUL or control characters where
    // they have no place, a port that is no number from 0 to 65535 and
    // fields past the limits above give nothing, a log line (password
    // masked) and, when asked, the reason.
    static std::shared_ptr<TAShortcut> shortcutFromURL(std::string_view url, std::string* reason = nullptr);
    // The path of a URL of any scheme, percent-decoded as the path of
    // shortcutFromURL is, but with its trailing slashes kept ("" when it has
    // none); nothing, a log line and, when asked, the reason when it cannot be read.
    static std::optional<std::string> pathOfURL(std::string_view url, std::string* reason = nullptr);
    // The shortcut a transfer or do-shortcut script command describes; nothing,
    // with the command's error set, when there is none (TAScriptCommand.cpp).
    static std::shared_ptr<TAShortcut> shortcutFromScriptCommand(TAScriptCommand& command);

    std::string className() const override { return "TAShortcut"; }

    // Properties. A setter given nothing removes the property. Getters
    // answer nothing for a missing value or one of another type.
    std::optional<std::string> rendezvousName() const { return stringProperty(TAShortcutZeroconfNameKey); }
    void setRendezvousName(std::optional<std::string> v) { setStringProperty(TAShortcutZeroconfNameKey, std::move(v)); }
    std::optional<std::string> hostname() const { return stringProperty(TAShortcutHostnameKey); }
    void setHostname(std::optional<std::string> v) { setStringProperty(TAShortcutHostnameKey, std::move(v)); }
    std::optional<std::string> username() const { return stringProperty(TAShortcutUsernameKey); }
    void setUsername(std::optional<std::string> v) { setStringProperty(TAShortcutUsernameKey, std::move(v)); }
    std::optional<std::string> password() const { return stringProperty(TAShortcutPasswordKey); }
    void setPassword(std::optional<std::string> v) { setStringProperty(TAShortcutPasswordKey, std::move(v)); }
    // The remote folder to show: relative to the remote home unless it begins with "/".
    std::optional<std::string> relativePath() const { return stringProperty(TAShortcutRelativePathKey); }
    void setRelativePath(std::optional<std::string> v) { setStringProperty(TAShortcutRelativePathKey, std::move(v)); }
    // None means 22. An integer outside 0 to 65535 reads as none.
    std::optional<int> port() const;
    void setPort(std::optional<int> port);
    // 'trsC' trash conflicting items, 'skpC' skip them, 'canC' cancel.
    std::optional<std::uint32_t> conflictResolution() const;
    void setConflictResolution(std::optional<std::uint32_t> code);
    bool forceNewConnection() const { return boolProperty(TAShortcutForceNewConnectionKey); }
    void setForceNewConnection(std::optional<bool> v) { setBoolProperty(TAShortcutForceNewConnectionKey, v); }
    std::optional<std::vector<std::string>> localUploadPaths() const {
        return stringArrayProperty(TAShortcutLocalUploadPathsKey);
    }
    void setLocalUploadPaths(std::optional<std::vector<std::string>> v) {
        setStringArrayProperty(TAShortcutLocalUploadPathsKey, std::move(v));
    }
    // None means the remote home.
    std::optional<std::string> remoteUploadDestination() const {
        return stringProperty(TAShortcutRemoteUploadDestinationKey);
    }
    void setRemoteUploadDestination(std::optional<std::string> v) {
        setStringProperty(TAShortcutRemoteUploadDestinationKey, std::move(v));
    }
    std::optional<std::vector<std::string>> remoteDownloadPaths() const {
        return stringArrayProperty(TAShortcutRemoteDownloadPathsKey);
    }
    void setRemoteDownloadPaths(std::optional<std::vector<std::string>> v) {
        setStringArrayProperty(TAShortcutRemoteDownloadPathsKey, std::move(v));
    }
    // None means the preferred download folder.
    std::optional<std::string> localDownloadDestination() const {
        return stringProperty(TAShortcutLocalDownloadDestinationKey);
    }
    void setLocalDownloadDestination(std::optional<std::string> v) {
        setStringProperty(TAShortcutLocalDownloadDestinationKey, std::move(v));
    }
    // The state of the task the shortcut started, once it ended.
    std::optional<int> taskExitState() const;
    void setTaskExitState(std::optional<int> state);
    std::optional<std::string> taskExitMessage() const { return stringProperty(TAShortcutTaskExitMessageKey); }
    void setTaskExitMessage(std::optional<std::string> v) {
        setStringProperty(TAShortcutTaskExitMessageKey, std::move(v));
    }
    bool autoDeleteShortcutFileAfterUse() const { return boolProperty(TAShortcutAutoDeleteShortcutFileAfterUseKey); }
    void setAutoDeleteShortcutFileAfterUse(std::optional<bool> v) {
        setBoolProperty(TAShortcutAutoDeleteShortcutFileAfterUseKey, v);
    }
    std::optional<std::string> comments() const { return stringProperty(TAShortcutCommentsKey); }
    void setComments(std::optional<std::string> v) { setStringProperty(TAShortcutCommentsKey, std::move(v)); }

    // Derived texts. An empty text counts as not set.
    bool isRendezvousShortcut() const;
    // The Bonjour name when set, else the host name ("" when neither).
    std::string bonjourNameOrHostname() const;
    // bonjourNameOrHostname(), else "Untitled Shortcut".
    std::string displayName() const;
    // displayName(); then ": \"<last folder>\"" when a relative path is set;
    // then, when asked and a user is set, " (<user>)".
    std::string summaryTextIncludingUsername(bool includingUsername) const;
    std::string summaryTextWithoutUsername() const { return summaryTextIncludingUsername(false); }
    // "<Bonjour name or host> - <last folder, "Computer" for "/", "Home"
    // for none>[ (<user>)].TamoShortcut", always one name: a "/" inside
    // the parts becomes ":" (as the Finder shows it).
    std::string suggestedFilename() const;

    // Same class and equal properties; the uuid does not matter.
    bool isEqual(const QSPropertyListObject& other) const;
    // The same uuid and a copy of the properties, password included.
    std::shared_ptr<TAShortcut> copy() const;

    // The stored forms, without the password.
    std::optional<PlistDictionary> toDictionary(QSError* error = nullptr) const;
    std::optional<Bytes> toData(QSError* error = nullptr) const;
    // Writes the shortcut file: toData() atomically with TAShortcutFileMode,
    // then type 'TAsc' and creator 'Tamo' in its Finder information (a
    // failure there is only logged: the file still opens by its extension).
    bool writeToFile(const std::string& path, QSError* error = nullptr) const;

    // Rebuilt from the stored forms (a password in them is kept). Anything
    // that is not a shortcut gives nothing and the 5102 error.
    static std::shared_ptr<TAShortcut> fromDictionary(const std::optional<PlistValue>& dictionary,
                                                      QSError* error = nullptr);
    static std::shared_ptr<TAShortcut> fromData(const std::optional<Bytes>& data, QSError* error = nullptr);
    static std::shared_ptr<TAShortcut> fromFile(const std::string& path, QSError* error = nullptr);

    // ---- The task a shortcut started (application only) ----
    // Files the shortcut on the task's descriptor (property
    // kGeneratedTaskProperty) and, once the task ends, keeps its end state
    // and exit message in taskExitState and taskExitMessage on the main
    // thread, then calls the task-ended handler (a script command waiting
    // for the transfer). The task holds the shortcut until it ends.
    static constexpr const char* kGeneratedTaskProperty = "shortcutWhichGeneratedThisTask";
    static void noteTaskCreated(const std::shared_ptr<TAShortcut>& shortcut, const std::shared_ptr<TATask>& task);
    // Told on the main thread once the task noted last has ended.
    void setTaskEndedHandler(std::function<void(TAShortcut&)> handler) { taskEndedHandler_ = std::move(handler); }
    // Told on the main thread, with the connection's reason, when a
    // connection made for this shortcut ends before it became live (refused,
    // unknown host, no acceptable key, host key refused, cancelled): a
    // script waiting for the shortcut's transfer is answered then rather
    // than when somebody closes the connect dialog.
    void setConnectionFailedHandler(std::function<void(TAShortcut&, const std::string& reason)> handler) {
        connectionFailedHandler_ = std::move(handler);
    }
    // Main thread: calls the connection-failed handler, once.
    void connectionAttemptFailed(const std::string& reason);
    // Main thread: a script waits on this shortcut's connection, so nobody
    // is there to answer the connect dialog's questions.
    bool hasConnectionFailedHandler() const { return static_cast<bool>(connectionFailedHandler_); }

    // The envelope's description with the password masked.
    std::string description() const;
    // A property-list value (a shortcut's properties, its envelope, a list
    // of favourites) described with every "password" value masked.
    static std::string redactedDescription(const PlistValue& value);
    // The URL with the password of its user part masked and control
    // characters percent-escaped, for log lines; past kMaxLoggedURLLength
    // bytes it is cut and its whole length given.
    static constexpr std::size_t kMaxLoggedURLLength = 512;
    static std::string redactedURL(std::string_view url);

private:
    std::optional<std::string> stringProperty(const char* key) const;
    void setStringProperty(const char* key, std::optional<std::string> value);
    bool boolProperty(const char* key) const;
    void setBoolProperty(const char* key, std::optional<bool> value);
    std::optional<std::vector<std::string>> stringArrayProperty(const char* key) const;
    void setStringArrayProperty(const char* key, std::optional<std::vector<std::string>> value);
    // This shortcut as it may be stored: no password.
    TAShortcut storedForm() const;

    std::function<void(TAShortcut&)> taskEndedHandler_;  // main thread
    std::function<void(TAShortcut&, const std::string&)> connectionFailedHandler_;  // main thread
};
