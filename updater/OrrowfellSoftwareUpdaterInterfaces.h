// What the updater's state machine asks of the world around it, so that the
// machine itself stays plain C++: its window, its delegate (the application),
// and its environment (timers, the network, the application's life). The Qt
// forms of these live at the edges (OrrowfellSoftwareUpdaterWindowController,
// OrrowfellQtUpdaterEnvironment); tests put their own in.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/PlistValue.h"
#include "foundation/QSBytes.h"

class OrrowfellSoftwareUpdater;

// The updater's window. Every "inform" call shows it. Main thread only.
class OrrowfellSoftwareUpdaterUserInterface {
public:
    virtual ~OrrowfellSoftwareUpdaterUserInterface() = default;
    virtual void setUpdater(OrrowfellSoftwareUpdater* updater) = 0;
    virtual void informUserThatCheckIsInProgress() = 0;
    virtual void informUserThatNoUpdatesWereAvailable() = 0;
    virtual void informUserThatUpdateIsAvailable() = 0;
    virtual void informUserThatDownloadIsInProgress() = 0;
    virtual void informUserThatDecompressionIsInProgress() = 0;
    virtual void informUserThatInstallationIsAvailable() = 0;
    virtual void informUserThatInstallationIsInProgress() = 0;
    virtual void informUserThatAnErrorOccurred() = 0;
    virtual void setProgress(double value, double maxValue) = 0;
    virtual void setProgressHeading(const std::string& heading, const std::string& details) = 0;
    virtual void setSecondsUntilAutoContinue(int seconds) = 0;
    virtual void hide() = 0;
    // The report a relaunched program shows once: "... has been updated."
    virtual void showUpdateResults(const std::string& heading, const std::string& body) = 0;
};

// The application's answers. Each optional answer left empty means "not
// answered": the updater then uses its own default.
class OrrowfellSoftwareUpdaterDelegate {
public:
    enum class TerminateReply { terminateCancel, terminateNow, terminateLater };

    virtual ~OrrowfellSoftwareUpdaterDelegate() = default;
    virtual std::optional<std::string> softwareUpdaterProductAppcastURL(OrrowfellSoftwareUpdater&) { return {}; }
    virtual std::optional<bool> softwareUpdaterShouldConsiderRemoteVersionToBeNew(OrrowfellSoftwareUpdater&,
                                                                                  const std::string&) {
        return {};
    }
    virtual std::optional<std::string> softwareUpdaterCurrentVersionString(OrrowfellSoftwareUpdater&,
                                                                           const std::string&) {
        return {};
    }
    virtual std::optional<std::string> softwareUpdaterApplicationDisplayName(OrrowfellSoftwareUpdater&,
                                                                             const std::string&) {
        return {};
    }
    virtual std::optional<std::string> softwareUpdaterRemoteVersionStringFromRSSEnclosure(
        OrrowfellSoftwareUpdater&, const PlistDictionary&, const std::string&) {
        return {};
    }
    virtual bool softwareUpdaterShouldAttemptInstallation(OrrowfellSoftwareUpdater&, const std::string&) { return true; }
    virtual std::optional<std::string> appName() { return {}; }
    // Seconds since the application started.
    virtual double timeIntervalSinceLaunch() = 0;
    virtual TerminateReply applicationShouldTerminate() { return TerminateReply::terminateNow; }
};

// Told of one download's progress, on the main thread.
class OrrowfellUpdateDownloadObserver {
public:
    virtual ~OrrowfellUpdateDownloadObserver() = default;
    // The file to write, given the name the server suggests; raises when it
    // cannot be had (the download is then cancelled).
    virtual std::string decideDestinationWithSuggestedFilename(const std::string& suggested) = 0;
    virtual void didReceiveResponse(std::int64_t expectedContentLength) = 0;
    virtual void didReceiveDataOfLength(std::int64_t length) = 0;
    virtual void didFailWithError(int code, const std::string& reason) = 0;
    virtual void downloadDidFinish() = 0;
};

class OrrowfellUpdateDownload {
public:
    virtual ~OrrowfellUpdateDownload() = default;
    // No observer call follows.
    virtual void cancel() = 0;
};

// Timers, the network and the application's life. Main thread only.
class OrrowfellSoftwareUpdaterEnvironment {
public:
    using Clock = std::chrono::system_clock;

    virtual ~OrrowfellSoftwareUpdaterEnvironment() = default;
    virtual Clock::time_point now() { return Clock::now(); }
    // Runs fn on the main thread after `seconds`.
    virtual void scheduleAfter(double seconds, std::function<void()> fn) = 0;
    // Whether a feed or an archive may be read from `url`: https only (the
    // Qt edge lets tests add plain http to a loopback address).
    virtual bool isAcceptableURL(const std::string& url) const = 0;
    // Reads the feed; `done` runs on the main thread with the bytes, or with
    // a failure text.
    virtual void fetchFeed(const std::string& url,
                           std::function<void(std::optional<Bytes> data, const std::string& failure)> done) = 0;
    // Downloads `url` into the file the observer names, failing once more
    // than `maximumBytes` arrive or are announced; on a failure or a cancel
    // the file is removed.
    virtual std::unique_ptr<OrrowfellUpdateDownload> startDownload(const std::string& url, std::int64_t maximumBytes,
                                                                   OrrowfellUpdateDownloadObserver& observer) = 0;
    // Registers fn to run while the application quits (called once by the updater).
    virtual void observeApplicationWillTerminate(std::function<void()> fn) = 0;
    virtual void terminateApplication() = 0;
    virtual std::vector<std::string> launchArguments() = 0;
    virtual bool isActiveApplication() = 0;
    virtual void activateApplication() = 0;
};
