/*
 * Carries one action run from input to result. A subclass turns the input into a shortcut, which
 * is checked, written into a folder made for the run and handed by path to the opener, whose
 * return ends the wait. The run stops at the first failing step and describes it in the error
 * dictionary. The folder belongs to a local object, so it is cleaned up however the run ends after
 * that point.
 */
#include "Automator/TamoBaseAction.h"

#include <stdlib.h>
#include <unistd.h>

#include "foundation/QSBytes.h"
#include "foundation/QSTemporaryItems.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "session/TAShortcut.h"

namespace {

// The conflict answer every loaded action starts with.
constexpr std::uint32_t kAskConflictResolution = fourCC("askC");

// The run's own folder for the shortcut file: private (0700), made fresh
// for each run so that no other user can read the file or put another in
// its place, and removed with what is in it once the application answered.
class RunFolder {
public:
    // mkdtemp replaces the X's inside pattern itself, so path_ is set only after it succeeded. If
    // a given parent cannot be used, path_ stays empty and there is no second try in the user's
    // temporary folder.
    explicit RunFolder(const std::optional<std::string>& parent) {
        if (parent && !parent->empty()) {
            std::string pattern = *parent + "/tamo-action-XXXXXX";
            if (::mkdtemp(pattern.data())) path_ = pattern;
        } else {
            std::string made;
            if (createTemporaryFolder(made, "tamo-action-")) path_ = made;
        }
    }
    // The file has to go first, because rmdir removes only an empty folder.
    ~RunFolder() {
        if (path_.empty()) return;
        // The application may already have deleted the file (the shortcut
        // asks it to).
        (void)::unlink(filePath().c_str());
        (void)::rmdir(path_.c_str());
    }
    // A copy would remove the same folder a second time, possibly while the other object still
    // needs it.
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    bool made() const { return !path_.empty(); }
    std::string filePath() const { return path_ + "/" + TamoBaseAction::kShortcutFileName; }

private:
    std::string path_;
};

}  // namespace

TamoBaseAction::TamoBaseAction(PlistDictionary parameters, TamoShortcutOpener opener)
    : parameters_(std::move(parameters)), opener_(std::move(opener)) {}

void TamoBaseAction::awakeFromBundle() {
    VLOG(VarendalLogger::kDebugLevel, "awakeFromBundle");
    // Parameters may carry a password: logged masked.
    VLOG(VarendalLogger::kDebugLevel, "old parameters == %@", TAShortcut::redactedDescription(parameters_));
    parameters_[TamoActionConflictResolutionKey] = PlistValue(kAskConflictResolution);
    VLOG(VarendalLogger::kDebugLevel, "new parameters == %@", TAShortcut::redactedDescription(parameters_));
}

PlistDictionary TamoBaseAction::errorDictionary(std::int64_t number, const std::string& message) {
    return {{TamoActionErrorNumberKey, PlistValue(number)}, {TamoActionErrorMessageKey, PlistValue(message)}};
}

// A missing key and a value that is not a string give the same answer: nothing.
std::optional<std::string> TamoBaseAction::stringParameter(const char* key) const {
    const auto it = parameters_.find(key);
    if (it == parameters_.end() || !it->second.isString()) return std::nullopt;
    return *it->second.asString();
}

// Copies just these four parameters, so a password among the parameters does not enter the
// shortcut here. Port and conflict answer are left as the new shortcut has them when the parameter
// is missing or of another type.
std::shared_ptr<TAShortcut> TamoBaseAction::shortcutWithConnectionParameters() const {
    auto shortcut = TAShortcut::shortcut();
    shortcut->setHostname(stringParameter(TamoActionRemoteAddressKey));
    shortcut->setUsername(stringParameter(TamoActionUsernameKey));
    if (const auto it = parameters_.find(TamoActionPortKey); it != parameters_.end() && it->second.isNumber())
        shortcut->setPort(int(it->second.longLongValue()));
    if (const auto it = parameters_.find(TamoActionConflictResolutionKey);
        it != parameters_.end() && it->second.isInteger())
        shortcut->setConflictResolution(std::uint32_t(it->second.longLongValue()));
    return shortcut;
}

std::shared_ptr<TAShortcut> TamoBaseAction::buildShortcutFromInput(const PlistValue&) {
    TA_RAISE("abstract method -buildShortcutFromInput requires overrride.");
}

// Upload paths are looked at first, and a missing or empty list falls back to the download paths,
// so one check serves both actions. errorInfo is written only when the answer is false.
bool TamoBaseAction::validateInputWithShortcut(const TAShortcut* shortcut, PlistDictionary& errorInfo) const {
    bool valid = false;
    if (shortcut) {
        const auto host = shortcut->hostname();
        auto paths = shortcut->localUploadPaths();
        if (!paths || paths->empty()) paths = shortcut->remoteDownloadPaths();
        valid = host && !host->empty() && paths && !paths->empty();
    }
    if (!valid) errorInfo = errorDictionary(kValidationError, kValidationMessage);
    return valid;
}

PlistValue TamoBaseAction::successResultWithInput(const PlistValue& input) { return input; }

std::optional<PlistValue> TamoBaseAction::runWithInput(const PlistValue& input, PlistDictionary& error) {
    VLOG(VarendalLogger::kDebugLevel, "input to automator action: %@", input);
    auto shortcut = buildShortcutFromInput(input);
    if (shortcut) shortcut->setAutoDeleteShortcutFileAfterUse(true);
    // A null shortcut from the subclass is caught here too, so bad input ends with -50 before a
    // folder is made.
    if (!validateInputWithShortcut(shortcut.get(), error)) return std::nullopt;

    // Must outlive the opener call below: the application reads the file while opener_ waits, and
    // the destructor deletes it on return.
    const RunFolder folder(stringParameter(TamoActionTemporaryItemsPathKey));
    const std::string path = folder.filePath();
    if (!folder.made() || !shortcut->writeToFile(path)) {
        error = errorDictionary(kInternalError, kTempFileMessage);
        return std::nullopt;
    }
    const TamoScriptOutcome outcome = opener_(path);
    // No result means that the request failed, while a false result is an answer and is handled
    // below. A script error 5 is passed on as 5; a failure without a number becomes
    // kUnknownScriptError.
    if (!outcome.result) {
        error = errorDictionary(outcome.errorNumber.value_or(kUnknownScriptError),
                                outcome.errorMessage.empty() ? kUnknownScriptMessage : outcome.errorMessage);
        return std::nullopt;
    }
    if (!*outcome.result) {
        error = errorDictionary(kInternalError, kFalseResultMessage);
        return std::nullopt;
    }
    return successResultWithInput(input);
}
