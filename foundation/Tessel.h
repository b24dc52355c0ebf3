// The library's grab-bag of utilities: quick alerts and panels, the
// modifier keys, running a command-line tool with a time limit, the MD5
// digest of a file, a new UUID text, the four-character text of a type
// code, and the AppleScript entry points.
//
// Everything that needs a window or the keyboard goes through a
// TesselInterface that the application's interface layer installs; without
// one (the agent, tests) alerts are logged and answer as if dismissed, and
// no key is held. Alerts and panels are called on the main thread; the
// other operations from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/QSException.h"
#include "foundation/QSFormat.h"

TA_DECLARE_EXCEPTION(QSInvalidArgumentException, TAException);
TA_DECLARE_EXCEPTION(QSFileNotFoundException, TAException);
TA_DECLARE_EXCEPTION(QSTimeLimitExceededException, TAException);

struct QSRect {
    double x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const QSRect&, const QSRect&) = default;
};

// The windowing side of Tessel, filled by the application. Texts arrive
// finished: they are shown as they are, never used as formats again.
class TesselInterface {
public:
    virtual ~TesselInterface() = default;
    // An application-modal alert "Please Confirm:" with "OK" (default) and
    // "Cancel"; true for "OK".
    virtual bool modalConfirm(const std::string& text);
    // An application-modal alert "Please Be Informed:" with "OK".
    virtual void modalInform(const std::string& text);
    // The information sheet "Debug Message" on the main window.
    virtual void msg(const std::string& text);
    // The warning window headed "CODE WORK AHEAD", which cannot be suppressed.
    virtual void warn(const std::string& text);
    // An open panel that may choose files and/or folders and create
    // folders, with the message shown above its buttons and the prompt
    // "Choose"; the chosen path, or empty when cancelled.
    virtual std::optional<std::string> chooseFile(bool files, bool folders, const std::string& message);
    // The rectangle resized to the height of the text laid out at its width, plus 4.
    virtual QSRect verticallyResizeRect(const QSRect& rect, const std::string& text);
    // The current key modifiers as Carbon modifier bits (see Tessel).
    virtual std::uint32_t currentKeyModifiers();
    // The plain text of the clipboard, "" when there is none.
    virtual std::string clipboardPlainText();
};

class Tessel {
public:
    // Carbon key-modifier bits.
    static constexpr std::uint32_t kCommandKeyBit = 0x0100;
    static constexpr std::uint32_t kOptionKeyBit = 0x0800;
    static constexpr std::uint32_t kRightOptionKeyBit = 0x4000;
    static constexpr std::uint32_t kControlKeyBit = 0x1000;
    static constexpr std::uint32_t kRightControlKeyBit = 0x8000;
    // The tool runner looks at its tool this often.
    static constexpr double kPollingInterval = 0.2;
    // A tool asked to stop that has not stopped after this long is killed.
    static constexpr double kTerminateGracePeriod = 2.0;
    // Length of an MD5 digest in hexadecimal.
    static constexpr std::size_t kDigestLength = 32;
    // Answer of runAppleScriptCode for no text.
    static constexpr int kNoScriptStatus = 666;
    // Status when no AppleScript component can be opened.
    static constexpr int kNoScriptingComponentStatus = -50;

    // Installs the application's interface (not owned; it must outlive its
    // use). nullptr restores the logging fallback.
    static void setInterface(TesselInterface* ui);

    template <typename... Args>
    static bool modalConfirm(std::string_view format, const Args&... args) {
        return ui().modalConfirm(qsFormat(format, args...));
    }
    template <typename... Args>
    static void modalInform(std::string_view format, const Args&... args) {
        ui().modalInform(qsFormat(format, args...));
    }
    template <typename... Args>
    static void msg(std::string_view format, const Args&... args) {
        ui().msg(qsFormat(format, args...));
    }
    template <typename... Args>
    static void warn(std::string_view format, const Args&... args) {
        ui().warn(qsFormat(format, args...));
    }
    template <typename... Args>
    static std::optional<std::string> chooseFile(std::string_view format, const Args&... args) {
        return ui().chooseFile(true, false, qsFormat(format, args...));
    }
    template <typename... Args>
    static std::optional<std::string> chooseFolder(std::string_view format, const Args&... args) {
        return ui().chooseFile(false, true, qsFormat(format, args...));
    }
    template <typename... Args>
    static std::optional<std::string> chooseFileOrFolder(std::string_view format, const Args&... args) {
        return ui().chooseFile(true, true, qsFormat(format, args...));
    }
    static std::optional<std::string> chooseFile(bool files, bool folders, const std::string& message) {
        return ui().chooseFile(files, folders, message);
    }
    static QSRect verticallyResizeRect(const QSRect& rect, const std::string& text) {
        return ui().verticallyResizeRect(rect, text);
    }

    static bool optionKeyDown();
    static bool commandKeyDown();
    static bool controlKeyDown();
    // Posting keystrokes to other programs has no counterpart here: logs
    // that it is not available and does nothing.
    static void fakeCommandV();
    // The idle time of the user has no counterpart here: logs that it is
    // not available and answers -1, the failure answer.
    static double systemIdleTime();
    static std::string getClipboardPlainText() { return ui().clipboardPlainText(); }

    // A new random UUID: 36 characters, upper-case hexadecimal in groups of 8-4-4-4-12.
    static std::string uuid();
    // The four characters of a type or creator code ('TEXT' → "TEXT"),
    // bytes above 127 read as Mac Roman; "--" when the code holds a zero byte.
    static std::string OSTypeToString(std::uint32_t code);

    // Runs a tool with this process's environment, standard input empty,
    // standard output and error together; answers the output (empty when it
    // is not UTF-8). Raises QSInvalidArgumentException for an empty path,
    // QSFileNotFoundException when there is no executable at the path,
    // QSTimeLimitExceededException when a positive time limit passes (the
    // tool is then terminated, and killed if it will not stop).
    static std::optional<std::string> runTool(const std::string& path,
                                              const std::optional<std::vector<std::string>>& arguments,
                                              double timeLimit);
    // The MD5 digest of a file's contents in lower-case hexadecimal, computed
    // in this process; empty for an empty path or a file that cannot be read.
    static std::optional<std::string> md5(const std::string& path);

    // AppleScript has no counterpart here (scripting is offered over D-Bus):
    // empty text answers 666, any other text -50 (no scripting component).
    static int runAppleScriptCode(const std::optional<std::string>& source);

private:
    static TesselInterface& ui();
};

// AppleScript entry points: never available here.
bool AppleScriptIsAvailable();
// Answers -50 (no scripting component); a result text, when asked for, is emptied.
int RunAppleScriptSource(const char* source, std::size_t length, std::string* result);
int RunAppleScriptCString(const char* source);
