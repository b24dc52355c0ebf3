// The workflow actions: a download and an upload step that a workflow or a
// shell script runs through the Tamo application. An action does no transfer
// itself: it turns its parameters and its input into a shortcut, writes the
// shortcut as a temporary shortcut file and asks the running application to
// open that file (the scripting interface's DoShortcut, through the opener
// given to it). The application answers only once the transfer has ended, so
// a run lasts as long as the transfer.
//
// Parameters are a property-list dictionary with the keys below; the input
// is a path or an array of paths. A run keeps no state between runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/PlistValue.h"

class TAShortcut;

// Parameter keys.
inline constexpr const char* TamoActionRemoteAddressKey = "remoteAddress";
inline constexpr const char* TamoActionUsernameKey = "username";
inline constexpr const char* TamoActionPortKey = "port";
inline constexpr const char* TamoActionConflictResolutionKey = "conflictResolution";
inline constexpr const char* TamoActionRemoteDownloadPathsKey = "remoteDownloadPaths";
inline constexpr const char* TamoActionUploadPathKey = "uploadPath";
inline constexpr const char* TamoActionTemporaryItemsPathKey = "temporary items path";

// The error a failed run answers, as the workflow tool receives it.
inline constexpr const char* TamoActionErrorNumberKey = "OSAScriptErrorNumber";
inline constexpr const char* TamoActionErrorMessageKey = "OSAScriptErrorMessage";

// What the application answered the request to open a shortcut file.
struct TamoScriptOutcome {
    // The reply, when there was one: true when the transfer completed.
    std::optional<bool> result;
    // Otherwise the failure: the application's script error number (absent
    // when the failure carried none, e.g. the application cannot be
    // reached) and its text (may be empty).
    std::optional<std::int64_t> errorNumber;
    std::string errorMessage;
};

// Asks the application to open the shortcut file at the path and waits for its answer.
using TamoShortcutOpener = std::function<TamoScriptOutcome(const std::string& shortcutPath)>;

class TamoBaseAction {
public:
    static constexpr std::int64_t kValidationError = -50;
    static constexpr std::int64_t kInternalError = -55556;
    static constexpr std::int64_t kUnknownScriptError = -55557;
    static constexpr const char* kValidationMessage = "Not all required data was entered";
    static constexpr const char* kTempFileMessage =
        "Oh gosh, an internal error occurred. (Can't write temp file. [KG-678])";
    static constexpr const char* kFalseResultMessage =
        "Oh gosh, an internal error occurred. (Script component reported failure, but was expected to error "
        "out if unsuccessful. [KDP-X5])";
    static constexpr const char* kUnknownScriptMessage = "Oh gosh, an unknown AppleScript error occurred.";
    // The shortcut file's name inside the run's private folder.
    static constexpr const char* kShortcutFileName = "from Automator with love.TamoShortcut";

    TamoBaseAction(PlistDictionary parameters, TamoShortcutOpener opener);
    virtual ~TamoBaseAction() = default;
    TamoBaseAction(const TamoBaseAction&) = delete;
    TamoBaseAction& operator=(const TamoBaseAction&) = delete;

    const PlistDictionary& parameters() const { return parameters_; }

    // Called once the action is loaded: the conflict answer goes back to
    // 'askC' (ask), whatever was saved.
    void awakeFromBundle();

    // The run: the result for the next step, or nothing with the error
    // dictionary (TamoActionErrorNumberKey, TamoActionErrorMessageKey).
    std::optional<PlistValue> runWithInput(const PlistValue& input, PlistDictionary& error);

    // The shortcut for this input, or nothing when the input cannot be used.
    virtual std::shared_ptr<TAShortcut> buildShortcutFromInput(const PlistValue& input);
    // True when there is a shortcut with a host name and at least one path
    // to transfer; otherwise the -50 error.
    bool validateInputWithShortcut(const TAShortcut* shortcut, PlistDictionary& errorInfo) const;
    // The result of a successful run: the input unchanged.
    virtual PlistValue successResultWithInput(const PlistValue& input);

    static PlistDictionary errorDictionary(std::int64_t number, const std::string& message);

protected:
    // A new shortcut with host name, user name, port and conflict answer
    // from the parameters.
    std::shared_ptr<TAShortcut> shortcutWithConnectionParameters() const;
    std::optional<std::string> stringParameter(const char* key) const;

private:
    PlistDictionary parameters_;
    TamoShortcutOpener opener_;
};
