// The application object: the shortcut for a larger font, the alert for an
// exception that escaped event handling (the application goes on after
// it), and the thread assertions window code uses to make sure windows are
// touched on the main thread only.
//
// Made once by main, on the thread it marks as the main thread.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include <QApplication>

class QKeyEvent;
class QMessageBox;

class TAApplication : public QApplication {
    Q_OBJECT
public:
    // The support address the release alert names (a setting).
    static constexpr const char* kSupportEmailKey = "supportEmailAddress";
    static constexpr const char* kDefaultSupportEmail = "support@varendal-works.com";
    // The action the font shortcut sends along the responder chain.
    static constexpr const char* kIncreaseFontSizeAction = "increaseFontSize";

    TAApplication(int& argc, char** argv);
    ~TAApplication() override;

    // The application object when it is a TAApplication.
    static TAApplication* sharedApplication();

    // Prerelease builds show the tester's alert, with a debugger button.
    bool isPrereleaseVersion() const { return isPrereleaseVersion_; }
    void setPrereleaseVersion(bool prerelease) { isPrereleaseVersion_ = prerelease; }

    // Ctrl with "+" (Shift and the keypad do not matter; Alt and Meta must
    // be up): the shortcut for a larger font.
    static bool isIncreaseFontSizeShortcut(const QKeyEvent& event);

    // Shows the exception on the main thread and waits until it is dismissed (any thread).
    void reportException(const std::exception& exception);
    void mainThreadReportException(const std::string& name, const std::string& reason);
    // The alert mainThreadReportException runs (made, not shown).
    QMessageBox* makeExceptionAlert(const std::string& name, const std::string& reason);
    // Opens a terminal attaching the debugger to this process; false when
    // nothing was started (no command file could be made, or no terminal).
    bool gdbAttach();
    // The command file gdbAttach writes: created new (never over an
    // existing file) in the private temporary folder; nothing on failure.
    static std::optional<std::string> writeDebuggerCommandFile();

    // SIGTERM, SIGHUP and SIGINT (a logout, a closed terminal, Ctrl+C), and
    // the session manager's request at logout, call `handler` on the main
    // thread instead of ending the process where it stands. Once.
    void handleTerminationRequests(std::function<void()> handler);

    // Raise OrrowfellThreadingException off, or on, the main thread.
    static void assertInMainThreadWithFile(const char* file, int line);
    static void assertNotMainThreadWithFile(const char* file, int line);

protected:
    bool notify(QObject* receiver, QEvent* event) override;

private:
    bool isPrereleaseVersion_ = false;
    std::function<void()> terminationHandler_;
};

#define TA_MAIN_THREAD_ONLY() TAApplication::assertInMainThreadWithFile(__FILE__, __LINE__)
#define TA_SUBTHREAD_ONLY() TAApplication::assertNotMainThreadWithFile(__FILE__, __LINE__)
