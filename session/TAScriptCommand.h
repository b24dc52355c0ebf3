// The four commands scripts send the application: get URL, upload,
// download and do shortcut. The application's scripting adaptor (D-Bus)
// makes a command from a call's direct parameter and named arguments,
// executes it, and answers the caller from the reply handler: at once for
// get URL and for a command that failed before it started, else when the
// transfer the command started has ended, so a script (or a workflow
// action) waits for its transfer.
//
// Commands are shared (std::shared_ptr): a suspended transfer command is
// kept by the shortcut's task-ended callback until it is answered. Main
// thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/PlistValue.h"

class TAShortcut;
class TAShortcutOpener;

// The script error numbers the commands answer with.
inline constexpr int TAScriptErrorParameterMissing = -1715;   // no direct parameter
inline constexpr int TAScriptErrorInvalidURL = -30773;        // the URL cannot be read as one
inline constexpr int TAScriptErrorCommandFailed = 5;          // the transfer or its shortcut failed

inline constexpr const char* TAScriptNoURLText = "No URL to open was specified.";
inline constexpr const char* TAScriptInvalidURLText = "URL format is not valid.";
inline constexpr const char* TAScriptMissingFileFormat =
    "the AppleScript command failed because the file'%@' (a.k.a. '%@') is missing or invalid";
inline constexpr const char* TAScriptTaskFailedFormat = "the Tamo file transfer task created for this script failed: %@";
inline constexpr const char* TAScriptConnectionFailedFormat =
    "the AppleScript command failed because the connection to the remote computer could not be made: %@";
inline constexpr const char* TAScriptInvalidPortFormat =
    "the AppleScript command failed because the port %@ is not a number from 1 to 65535";
inline constexpr const char* TAScriptBugText = "the AppleScript command failed due to a bug in Tamo! :-(";

class TAScriptCommand : public std::enable_shared_from_this<TAScriptCommand> {
public:
    // The answer: the result (nothing for a command without one, as get
    // URL), with the error number and text read from the command.
    using ReplyHandler = std::function<void(const TAScriptCommand& command, std::optional<bool> result)>;

    TAScriptCommand(std::optional<PlistValue> directParameter, PlistDictionary evaluatedArguments)
        : directParameter_(std::move(directParameter)), evaluatedArguments_(std::move(evaluatedArguments)) {}
    virtual ~TAScriptCommand() = default;
    TAScriptCommand(const TAScriptCommand&) = delete;
    TAScriptCommand& operator=(const TAScriptCommand&) = delete;

    virtual std::string className() const = 0;
    // Runs the command; a transfer command leaves itself suspended.
    virtual void performDefaultImplementation() = 0;

    // Sets the reply handler, performs, and replies at once unless the
    // command suspended itself. The application opens URLs and shortcuts
    // through `opener` (its task host's; held while performing); without
    // one nothing opens.
    void executeCommand(ReplyHandler reply, std::shared_ptr<TAShortcutOpener> opener = nullptr);
    TAShortcutOpener* shortcutOpener() const { return opener_.get(); }

    const std::optional<PlistValue>& directParameter() const { return directParameter_; }
    const PlistDictionary& evaluatedArguments() const { return evaluatedArguments_; }
    // A named argument; nothing when it was not given.
    const PlistValue* argument(const std::string& name) const;

    int scriptErrorNumber() const { return scriptErrorNumber_; }
    const std::optional<std::string>& scriptErrorString() const { return scriptErrorString_; }
    void setScriptErrorNumber(int number) { scriptErrorNumber_ = number; }
    void setScriptErrorString(std::string text) { scriptErrorString_ = std::move(text); }

    bool isSuspended() const { return suspended_; }
    void suspendExecution() { suspended_ = true; }
    // Answers a suspended command with its result (once; later calls do nothing).
    void resumeExecutionWithResult(bool result);

    // What an upload, download and do-shortcut command hand to the
    // application delegate: makes the command's shortcut and, when there is
    // one, opens it, the command waiting for the task it starts; without
    // one the command has failed and is answered.
    static void runFileTransferScriptCommand(const std::shared_ptr<TAScriptCommand>& command);

private:
    void reply(std::optional<bool> result);

    std::optional<PlistValue> directParameter_;
    PlistDictionary evaluatedArguments_;
    int scriptErrorNumber_ = 0;
    std::optional<std::string> scriptErrorString_;
    bool suspended_ = false;
    bool answered_ = false;
    ReplyHandler reply_;
    std::shared_ptr<TAShortcutOpener> opener_;
};

// Hands the URL to the application delegate.
class TAGetURLScriptCommand final : public TAScriptCommand {
public:
    using TAScriptCommand::TAScriptCommand;
    std::string className() const override { return "TAGetURLScriptCommand"; }
    void performDefaultImplementation() override;
};

// The three transfer commands share one body: suspend, then hand
// themselves to runFileTransferScriptCommand.
class TAFileTransferScriptCommand : public TAScriptCommand {
public:
    using TAScriptCommand::TAScriptCommand;
    void performDefaultImplementation() override;
};

class TAUploadScriptCommand final : public TAFileTransferScriptCommand {
public:
    using TAFileTransferScriptCommand::TAFileTransferScriptCommand;
    std::string className() const override { return "TAUploadScriptCommand"; }
};

class TADownloadScriptCommand final : public TAFileTransferScriptCommand {
public:
    using TAFileTransferScriptCommand::TAFileTransferScriptCommand;
    std::string className() const override { return "TADownloadScriptCommand"; }
};

class TADoShortcutScriptCommand final : public TAFileTransferScriptCommand {
public:
    using TAFileTransferScriptCommand::TAFileTransferScriptCommand;
    std::string className() const override { return "TADoShortcutScriptCommand"; }
};

// The file a Mac-style path ("Volume:folder:file") names: the volume is
// the startup disk, the rest a path from "/" ("/" inside a name becomes
// ":", as the Finder shows it); nothing for text that is no such path.
std::optional<std::string> TAPOSIXPathFromHFSPath(const std::string& hfsPath);
