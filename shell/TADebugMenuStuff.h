// The application's own debug actions, listed in the Debug menu by name.
// One object made at launch that lives for the run; it registers itself,
// and its windows with the services' window manager.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QObject>

class TAApplicationServices;
class TAWindowManager;

class TADebugMenuStuff : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kUpdateDelayKey = "orrowFellSoftwareUpdaterAutomaticProceedDelay";
    static constexpr const char* kBogusPath = "/foo/ahab/hjjdsahjk/djhdhkjdash";
    static constexpr const char* kLockedFileName = "Tamo Test locked file";

    explicit TADebugMenuStuff(TAApplicationServices& services, QObject* parent = nullptr);
    ~TADebugMenuStuff() override;

    // What "perform automatic check for updates" runs: the software
    // updater's automatic check (the updater is made beside the shell).
    void setAutomaticUpdateCheck(std::function<void()> check) { automaticUpdateCheck_ = std::move(check); }

    // The descriptor of the locked file (-1 before one was made).
    int lockedFileDescriptor() const { return lockedFile_; }
    static std::string desktopFolder();

    Q_INVOKABLE void debugSetAutomaticSoftwareUpdateDelayToOnly5Seconds();
    Q_INVOKABLE void debugPerformAutomaticCheckForUpdates();
    Q_INVOKABLE void debugLogFirstResponder();
    Q_INVOKABLE void debugShowObsoleteTasksWindow();
    Q_INVOKABLE void debugTestBogusPathLoadRequest();
    Q_INVOKABLE void debugDeleteAllPreferences();
    Q_INVOKABLE void debugLogMainWindowFrame();
    Q_INVOKABLE void debugCrash();
    Q_INVOKABLE void debugCrashInSubthread();
    Q_INVOKABLE void debugCreateLockedFileOnDesktop();

private:
    TAWindowManager& windowManager_;
    int lockedFile_ = -1;  // held, locked, for the run
    std::function<void()> automaticUpdateCheck_;
};
