/*
 * Turns a script's call into an opened URL or a file transfer and sees that the caller gets one
 * answer. executeCommand stores the reply handler, performs the command and replies at once unless
 * it is suspended. Transfer commands suspend first, then build a TAShortcut from their arguments
 * and give its handlers a shared PendingScriptReply, which resumes the command when the task ends,
 * the connection fails or the shortcut is dropped. The suspended and answered flags keep these
 * routes from answering twice, so suspending must come before anything that may resume.
 */
#include "session/TAScriptCommand.h"

#include <algorithm>
#include <utility>

#include "foundation/QSFormat.h"
#include "foundation/QSStringAdditions.h"
#include "foundation/VarendalLogger.h"
#include "session/TAShortcut.h"
#include "tasks/TAShellServices.h"
#include "tasks/TATaskState.h"

namespace {

// RFC 3986's characters: what the platform's URL maker accepts. Anything
// else (spaces, non-ASCII, control characters) and "%" without two hex
// digits means the text is no URL.
bool isValidURLString(const std::string& s) {
    if (s.empty()) return false;
    static constexpr std::string_view kAllowed =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~:/?#[]@!$&'()*+,;=";
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            // Both digits must lie inside the text: "%41" passes, while "%4" at the end is refused
            // before s[i + 2] is read.
            if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(s[i + 2])))
                return false;
            i += 2;
        } else if (kAllowed.find(s[i]) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// A file URL for a local path, for the log and the error text.
std::string fileURLForPath(const std::string& path) {
    std::string out = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::string_view("-._~/").find(static_cast<char>(c)) != std::string_view::npos)
            out += static_cast<char>(c);
        else
            out += qsFormat("%%%02X", static_cast<unsigned>(c));
    }
    return out;
}

// An argument of another type counts as not given; nothing is converted to text.
std::optional<std::string> stringArgument(const TAScriptCommand& command, const char* name) {
    const PlistValue* v = command.argument(name);
    if (!v || !v->isString()) return std::nullopt;
    return *v->asString();
}

// The "port" argument: a whole number from 1 to 65535, given as a number
// or as its digits ("2222"). Not given: nothing (22). Anything else is
// refused: dropping it, or making it 22, would reach another server than
// the one the script names.
struct PortArgument {
    std::optional<int> port;
    bool valid = true;
};
// Absent and unusable are kept apart: no argument gives {nothing, true}, an unusable one {nothing,
// false}.
PortArgument portArgument(const TAScriptCommand& command) {
    const PlistValue* v = command.argument("port");
    if (!v) return {};
    std::optional<std::int64_t> number;
    if (v->isInteger()) {
        number = v->integerValue();
    } else if (v->isReal()) {
        const double d = v->doubleValue();
        // The range is tested before the cast, because converting a double that does not fit an
        // integer is undefined; NaN fails the comparisons too. 22.0 is taken as 22, and 22.5 is
        // refused.
        if (d >= 1 && d <= double(TAShortcut::kMaxPort) && d == double(std::int64_t(d))) number = std::int64_t(d);
    } else if (const std::string* text = v->asString()) {
        std::string_view digits(*text);
        while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
        while (!digits.empty() && digits.back() == ' ') digits.remove_suffix(1);
        // Five digits are enough for 65535 and keep the sum small: " 2222 " gives 2222, and
        // "99999" is read here but refused by the range test below. Signs, inner spaces and empty
        // text leave `number` unset.
        if (!digits.empty() && digits.size() <= 5 &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            std::int64_t n = 0;
            for (char c : digits) n = n * 10 + (c - '0');
            number = n;
        }
    }
    if (!number || *number < 1 || *number > TAShortcut::kMaxPort) return {std::nullopt, false};
    return {static_cast<int>(*number), true};
}

// A four-character code, as a number or as its four characters.
std::optional<std::uint32_t> conflictResolutionArgument(const TAScriptCommand& command) {
    // Unlike the port, an unusable value is treated as if it had not been given, and the command
    // goes on.
    const PlistValue* v = command.argument("conflictResolution");
    if (!v) return std::nullopt;
    if (v->isInteger()) {
        auto n = v->integerValue();
        if (n && *n >= 0 && *n <= 0xFFFFFFFF) return static_cast<std::uint32_t>(*n);
    }
    if (v->isString() && v->asString()->size() == 4) {
        std::uint32_t code = 0;
        // The first character ends up in the highest byte: "abcd" becomes 0x61626364.
        for (unsigned char c : *v->asString()) code = (code << 8) | c;
        return code;
    }
    return std::nullopt;
}

// The direct parameter as a list of paths: a single text is a list of one.
std::optional<std::vector<std::string>> pathsParameter(const TAScriptCommand& command) {
    const auto& p = command.directParameter();
    if (!p) return std::nullopt;
    if (p->isString()) return std::vector<std::string>{*p->asString()};
    if (!p->isArray()) return std::nullopt;
    // Elements that are not text are dropped, so a list may come back shorter or empty; an empty
    // list still differs from nothing.
    std::vector<std::string> paths;
    for (const auto& e : *p->asArray())
        if (e.isString()) paths.push_back(*e.asString());
    return paths;
}

// Tries the path as given, then as a Mac-style path. A null return means the command has already
// been answered with the failure.
std::shared_ptr<TAShortcut> shortcutFromFileCommand(TAScriptCommand& command) {
    const PlistValue* parameter = command.directParameter() ? &*command.directParameter() : nullptr;
    const std::string path = parameter && parameter->isString() ? *parameter->asString() : std::string();
    VLOG_DEBUG("shortcutPath: %@", path);
    auto shortcut = TAShortcut::fromFile(path);
    VLOG_DEBUG("dictionary created from path (direct parameter) %@:", shortcut ? shortcut->description() : "(null)");
    std::optional<std::string> url;
    if (!shortcut) {
        // Workflow actions and older scripts pass the Finder's form of the path.
        VLOG_DEBUG("entering code block for 10.4 portion of fix for TAMO-81210...");
        // `url` is set only if the conversion works, so the error text shows "(null)" for the
        // second name when there was no second attempt.
        if (auto posix = TAPOSIXPathFromHFSPath(path)) {
            url = fileURLForPath(*posix);
            VLOG_DEBUG("shortcutURL: %@:", *url);
            shortcut = TAShortcut::fromFile(*posix);
            VLOG_DEBUG("dictionary created from shortcutURL: %@:", shortcut ? shortcut->description() : "(null)");
        }
    }
    if (!shortcut) {
        // Number and text must be set before resuming, since the reply handler reads them from the
        // command during that call.
        command.setScriptErrorNumber(TAScriptErrorCommandFailed);
        command.setScriptErrorString(qsFormat(TAScriptMissingFileFormat, path, url.value_or("(null)")));
        command.resumeExecutionWithResult(false);
    }
    return shortcut;
}

std::shared_ptr<TAShortcut> shortcutFromTransferCommand(TAScriptCommand& command, bool upload) {
    // The arguments can include a password, hence the redacted form in the log.
    VLOG_DEBUG("script args: %@", TAShortcut::redactedDescription(PlistValue(command.evaluatedArguments())));
    const PortArgument port = portArgument(command);
    if (!port.valid) {
        // Cannot be null here: a missing port counts as valid. The text is script input of any
        // length, so at most 64 characters of it go into the error.
        const PlistValue* given = command.argument("port");
        command.setScriptErrorNumber(TAScriptErrorCommandFailed);
        command.setScriptErrorString(qsFormat(TAScriptInvalidPortFormat, qs_left(given->description(), 64, true)));
        command.resumeExecutionWithResult(false);
        return nullptr;
    }
    auto shortcut = TAShortcut::shortcut();
    shortcut->setHostname(stringArgument(command, "remoteHost"));
    shortcut->setPort(port.port);
    shortcut->setUsername(stringArgument(command, "username"));
    shortcut->setPassword(stringArgument(command, "password"));
    shortcut->setConflictResolution(conflictResolutionArgument(command));
    // For an upload the same folder is set again below as the destination; for a download it is
    // only the relative path.
    shortcut->setRelativePath(stringArgument(command, "remoteFolder"));
    if (upload) {
        shortcut->setLocalUploadPaths(pathsParameter(command));
        shortcut->setRemoteUploadDestination(stringArgument(command, "remoteFolder"));
    } else {
        shortcut->setRemoteDownloadPaths(pathsParameter(command));
        shortcut->setLocalDownloadDestination(stringArgument(command, "localFolder"));
    }
    return shortcut;
}

// Answers the command when the shortcut's task ends. The shortcut holds it
// through its task-ended handler; a shortcut that goes away first (its
// task never started) answers the failure scripts are told then.
class PendingScriptReply {
public:
    explicit PendingScriptReply(std::shared_ptr<TAScriptCommand> command) : command_(std::move(command)) {}
    PendingScriptReply(const PendingScriptReply&) = delete;
    PendingScriptReply& operator=(const PendingScriptReply&) = delete;
    // Runs when the last handler holding this object is gone. `command_` is still set only if
    // neither taskEnded nor connectionFailed has taken it, so an answered command is not touched
    // again.
    ~PendingScriptReply() {
        if (!command_) return;
        command_->setScriptErrorNumber(TAScriptErrorCommandFailed);
        command_->setScriptErrorString(TAScriptBugText);
        command_->resumeExecutionWithResult(false);
    }
    void taskEnded(const TAShortcut& shortcut) {
        // Taking the command out first makes the earliest outcome win: a task end reported after a
        // connection failure finds nothing to answer. The local pointer also keeps the command
        // alive through the reply.
        auto command = std::exchange(command_, nullptr);
        if (!command) return;
        // Any state other than Completed is reported as a failure, with the shortcut's exit
        // message or an empty text.
        const bool completed = shortcut.taskExitState() == static_cast<int>(TATaskState::Completed);
        if (!completed) {
            command->setScriptErrorNumber(TAScriptErrorCommandFailed);
            command->setScriptErrorString(qsFormat(TAScriptTaskFailedFormat, shortcut.taskExitMessage().value_or("")));
        }
        command->resumeExecutionWithResult(completed);
    }
    void connectionFailed(const std::string& reason) {
        auto command = std::exchange(command_, nullptr);
        if (!command) return;
        command->setScriptErrorNumber(TAScriptErrorCommandFailed);
        command->setScriptErrorString(qsFormat(TAScriptConnectionFailedFormat, reason));
        command->resumeExecutionWithResult(false);
    }

private:
    std::shared_ptr<TAScriptCommand> command_;
};

}  // namespace

std::optional<std::string> TAPOSIXPathFromHFSPath(const std::string& hfsPath) {
    // A leading colon marks a relative path, which has no volume to start from. An embedded NUL
    // would cut the path short in C calls.
    if (hfsPath.empty() || hfsPath.front() == ':' || hfsPath.find('\0') != std::string::npos) return std::nullopt;
    std::string posix;
    std::size_t start = hfsPath.find(':');
    // Text without a colon is a volume name alone, so it names the root.
    if (start == std::string::npos) return "/";
    // Starts after the volume name, which is discarded: "Disk:Users:a/b" gives "/Users/a:b". The
    // bound includes size() so that "Disk:" ends with one empty component, which is skipped, and
    // yields "/".
    for (++start; start <= hfsPath.size();) {
        std::size_t end = hfsPath.find(':', start);
        if (end == std::string::npos) end = hfsPath.size();
        std::string component = hfsPath.substr(start, end - start);
        if (!component.empty()) {
            // HFS names may hold "/"; the Finder shows the same name with ":".
            std::replace(component.begin(), component.end(), '/', ':');
            // Ordinary names in the Mac form, these would move through the folders in a POSIX
            // path.
            if (component == "." || component == "..") return std::nullopt;
            posix += "/" + component;
        }
        start = end + 1;
    }
    return posix.empty() ? "/" : posix;
}

// The choice rests on the exact text of className(), so renaming a command there means changing it
// here as well.
std::shared_ptr<TAShortcut> TAShortcut::shortcutFromScriptCommand(TAScriptCommand& command) {
    const std::string name = command.className();
    if (name == "TADoShortcutScriptCommand") return shortcutFromFileCommand(command);
    if (name == "TAUploadScriptCommand") return shortcutFromTransferCommand(command, true);
    if (name == "TADownloadScriptCommand") return shortcutFromTransferCommand(command, false);
    return nullptr;
}

// The pointer leads into the command's own dictionary and lasts no longer than the command.
const PlistValue* TAScriptCommand::argument(const std::string& name) const {
    auto it = evaluatedArguments_.find(name);
    return it == evaluatedArguments_.end() ? nullptr : &it->second;
}

void TAScriptCommand::executeCommand(ReplyHandler reply, std::shared_ptr<TAShortcutOpener> opener) {
    reply_ = std::move(reply);
    // Held only while performing: what the opener keeps (the shortcut and
    // its reply) holds the command, and must not hold it in a ring.
    opener_ = std::move(opener);
    // A transfer that fails early is answered inside this call, which also clears the suspension.
    // The reply below is then reached but does nothing, because the command is marked as answered.
    performDefaultImplementation();
    opener_.reset();
    // `this->` is needed because the parameter named reply hides the method.
    if (!suspended_) this->reply(std::nullopt);
}

void TAScriptCommand::resumeExecutionWithResult(bool result) {
    // A command that is not suspended ignores its result; this also stops a second resume.
    if (!suspended_) return;
    suspended_ = false;
    reply(result);
}

void TAScriptCommand::reply(std::optional<bool> result) {
    if (answered_) return;
    // Marked before the handler runs, so a handler that leads back here cannot answer again.
    // Moving the handler out releases whatever it captured once the call returns.
    answered_ = true;
    if (auto handler = std::exchange(reply_, nullptr)) handler(*this, result);
}

void TAScriptCommand::runFileTransferScriptCommand(const std::shared_ptr<TAScriptCommand>& command) {
    auto shortcut = TAShortcut::shortcutFromScriptCommand(*command);
    // Already answered by the function that failed to build the shortcut.
    if (!shortcut) return;
    auto pending = std::make_shared<PendingScriptReply>(command);
    // Both handlers share one pending reply and are set before opening, so an outcome reported
    // during openShortcut still reaches the script.
    shortcut->setTaskEndedHandler([pending](TAShortcut& s) { pending->taskEnded(s); });
    shortcut->setConnectionFailedHandler(
        [pending](TAShortcut&, const std::string& reason) { pending->connectionFailed(reason); });
    // Without an opener the shortcut is released on return, and the pending reply's destructor
    // answers with a failure.
    if (auto* opener = command->shortcutOpener()) opener->openShortcut(shortcut);
}

// Does not suspend, so executeCommand replies as soon as this returns, with no result value. The
// caller learns of a failure from the error number and text alone.
void TAGetURLScriptCommand::performDefaultImplementation() {
    const auto& parameter = directParameter();
    if (!parameter) {
        setScriptErrorNumber(TAScriptErrorParameterMissing);
        setScriptErrorString(TAScriptNoURLText);
        return;
    }
    // Refused before anything looks at it closely: a URL of megabytes is
    // no address, and must not hold up the main thread or fill the log.
    if (parameter->isString() && parameter->asString()->size() > TAShortcut::kMaxURLLength) {
        VLOG_ALWAYS("Tamo cannot open the URL '%@': it is longer than %d bytes.",
                    TAShortcut::redactedURL(*parameter->asString()), static_cast<long long>(TAShortcut::kMaxURLLength));
        setScriptErrorNumber(TAScriptErrorInvalidURL);
        setScriptErrorString(TAScriptInvalidURLText);
        return;
    }
    // A parameter that is not text gets the same error as a malformed URL; only a missing one has
    // its own number.
    if (!parameter->isString() || !isValidURLString(*parameter->asString())) {
        setScriptErrorNumber(TAScriptErrorInvalidURL);
        setScriptErrorString(TAScriptInvalidURLText);
        return;
    }
    if (auto* opener = shortcutOpener()) opener->openURL(*parameter->asString());
}

void TAFileTransferScriptCommand::performDefaultImplementation() {
    // Has to come first: building the shortcut may fail and resume at once, and a resume without
    // suspension is ignored, so the script would get an answer with no result instead of false.
    suspendExecution();
    // shared_from_this needs the command to be owned by a shared_ptr already; on a stack object it
    // throws std::bad_weak_ptr.
    runFileTransferScriptCommand(std::static_pointer_cast<TAScriptCommand>(shared_from_this()));
}
