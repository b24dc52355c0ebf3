// The in-application software updater: checks the release feed on a
// schedule or on request, decides whether the newest release is worth
// offering, and walks the user (or, in automatic mode, a countdown) through
// download, verification, expansion and installation, showing each step in
// its window.
//
// States: 0 ready, 10 checking, 20 update available, 30 downloading,
// 40 expanding, 50 ready to install, 70 installing, 80 error, 90 cancelled,
// 100 finished. Every chunk of work started on another thread belongs to a
// generation; cancelling or proceeding starts a new one, and results of an
// older generation are dropped.
//
// An archive is trusted only when its Ed25519 signature, published in the
// feed, verifies against the maker's public key shipped with the installed
// program: checked before anything is expanded. The signature covers the
// release's version with the archive, and a version not newer than the
// running one is refused, so an old archive cannot come back as a new one.
// Downloads stop at the feed's announced length (and at a fixed ceiling),
// expansions at a ceiling of their own; what a failure or a cancel leaves
// behind is removed. Feeds and archives come over https only. The
// archive is expanded by tar, run from an argument vector, into a fresh
// private folder, and refused when a member would leave it. The installed
// application folder is exchanged with the new one in one rename, so a
// failed installation never loses the old program; a folder the user may not
// change (a system package) is left to its package manager.
//
// One per application, made by the application and kept for the process.
// Main thread, except for its expansion and installation workers, which
// hand their results to the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/PlistValue.h"
#include "updater/OrrowfellSoftwareUpdaterInterfaces.h"

class QSUserDefaults;

// The error that put the updater into state 80.
struct OrrowfellSoftwareUpdaterError {
    static constexpr const char* kDomain = "com.orrowfell.OrrowfellSoftwareUpdatedErrorDomain";
    int code = 0;
    std::string reason;  // the failure reason
    std::string localizedDescription() const;
    friend bool operator==(const OrrowfellSoftwareUpdaterError&, const OrrowfellSoftwareUpdaterError&) = default;
};

// The installed program: a folder as `cmake --install` lays it out, and the
// program inside it that is started after an update.
struct OrrowfellApplicationFolder {
    std::string path;        // absolute
    std::string executable;  // relative to path
    // The folder that holds the running program.
    static OrrowfellApplicationFolder runningApplication();
};

class OrrowfellSoftwareUpdater : public OrrowfellUpdateDownloadObserver {
public:
    enum State : std::int32_t {
        kReady = 0, kChecking = 10, kUpdateAvailable = 20, kDownloading = 30, kExpanding = 40,
        kReadyToInstall = 50, kInstalling = 70, kError = 80, kCancelled = 90, kFinished = 100,
    };

    // Defaults keys.
    static constexpr const char* kModeKey = "orrowFellSoftwareUpdaterMode";
    static constexpr const char* kFeedURLKey = "orrowFellSoftwareUpdaterFeedURL";
    static constexpr const char* kPrereleaseFeedURLKey = "orrowFellSoftwareUpdaterPrereleaseFeedURL";
    static constexpr const char* kIncludePrereleasesKey = "orrowFellSoftwareUpdaterIncludePrereleaseVersions";
    static constexpr const char* kLastCheckDatesKey = "orrowFellSoftwareUpdaterLastCheckDates";
    static constexpr const char* kLastVersionsFoundKey = "orrowFellSoftwareUpdaterLastVersionsFound";
    static constexpr const char* kSkippedVersionsKey = "orrowFellSoftwareUpdaterSkippedVersions";
    static constexpr const char* kAutomaticProceedDelayKey = "orrowFellSoftwareUpdaterAutomaticProceedDelay";
    // The file, in the installed program's "Resources" folder, that holds the
    // maker's Ed25519 public key (32 bytes, base64) archives are checked
    // against. It ships with the program, out of the user's settings.
    static constexpr const char* kPublicKeyFileName = "OrrowfellSoftwareUpdaterPublicKey";
    // The enclosure attributes of an archive's digest and signature (base64).
    static constexpr const char* kMD5Attribute = "orrowfell:md5checksum";
    static constexpr const char* kSignatureAttribute = "orrowfell:ed25519signature";

    static constexpr const char* kWillStartNotification = "OrrowfellSoftwareUpdaterWillStartNotification";
    static constexpr const char* kStateDidChangeNotification = "OrrowfellSoftwareUpdaterStateDidChangeNotification";
    static constexpr const char* kDidStopNotification = "OrrowfellSoftwareUpdaterDidStopNotification";

    static constexpr const char* kDisplayResultsArgument = "--software-update-display-results";
    static constexpr const char* kActivateArgument = "--software-update-activate-application";

    static constexpr double kFirstCheckDelay = 60;
    static constexpr double kCheckInterval = 3600;
    static constexpr double kMinimumUptime = 120;
    static constexpr double kMinimumCheckSpacing = 86400;
    static constexpr double kDefaultProceedDelay = 60;
    static constexpr double kCountdownTick = 0.5;
    // Archives are streamed to tar in chunks of this size.
    static constexpr std::size_t kExpansionChunkBytes = 32768;
    // No archive larger than this is downloaded, whatever the feed announces,
    // and no expansion larger than this (in bytes, and in members) is made.
    static constexpr std::int64_t kMaximumArchiveBytes = std::int64_t(512) << 20;
    static constexpr std::uint64_t kMaximumExpandedBytes = std::uint64_t(1) << 30;
    static constexpr std::uint64_t kMaximumExpandedMembers = 100000;

    // The updater's folders live in `supportFolder` (the application's own
    // support folder when empty). The window, the delegate and the
    // environment outlive the updater.
    OrrowfellSoftwareUpdater(OrrowfellSoftwareUpdaterEnvironment& environment,
                             OrrowfellSoftwareUpdaterUserInterface& userInterface, QSUserDefaults& defaults,
                             OrrowfellApplicationFolder application, std::string currentVersion,
                             std::string supportFolder = "");
    ~OrrowfellSoftwareUpdater() override;
    OrrowfellSoftwareUpdater(const OrrowfellSoftwareUpdater&) = delete;
    OrrowfellSoftwareUpdater& operator=(const OrrowfellSoftwareUpdater&) = delete;

    void setDelegate(OrrowfellSoftwareUpdaterDelegate* delegate) { delegate_ = delegate; }

    void checkForUpdates();
    void performManualCheck();
    // OK / Install: the next step for the state; Cancel; Skip This Version.
    void proceed();
    void cancel();
    void performAuxiliaryAction();
    // Stores the mode; a non-zero mode schedules a check a minute later.
    void setUpdateMode(std::int64_t mode);
    std::int64_t updateMode() const { return updateMode_; }
    void autoCheckIfAppropriate();

    State state() const;
    std::optional<OrrowfellSoftwareUpdaterError> error() const;
    bool currentCheckIsManuallyInitiated() const { return manual_; }
    const std::string& latestVersionString() const { return latestVersionString_; }
    const std::string& latestVersionReleaseNotes() const { return latestVersionReleaseNotes_; }
    const std::string& latestVersionReleaseDate() const { return latestVersionReleaseDate_; }
    const std::string& latestVersionDownloadURL() const { return latestVersionDownloadURL_; }
    std::string feedURL();
    std::string appName();
    std::string currentVersionString();
    double timeIntervalSinceLastAutomaticVersionCheck();
    // The maker's key as the installed program ships it (base64), if it does.
    std::optional<std::string> publicKey() const;
    // Whether this copy can update itself at all: it has a feed address and
    // the maker's key. Without them it is updated some other way (the
    // system's package manager) and offers no checks.
    bool isConfigured();
    const std::string& downloadedFilePath() const { return downloadedFilePath_; }
    const OrrowfellApplicationFolder& applicationFolder() const { return application_; }

    // The folders of Data model: <support>/OrrowfellSoftwareUpdater and
    // its <application name> folder of downloads (made private, 0700).
    std::string applicationSupportFolder();
    std::string updateDownloadsFolder();

    // Run while the application quits: exchanges the installed folder with
    // the new one and starts the new program.
    void performFinalReplacementOfRunningApp();

    // Download observer (the environment's download calls these).
    std::string decideDestinationWithSuggestedFilename(const std::string& suggested) override;
    void didReceiveResponse(std::int64_t expectedContentLength) override;
    void didReceiveDataOfLength(std::int64_t length) override;
    void didFailWithError(int code, const std::string& reason) override;
    void downloadDidFinish() override;

    // Only the last path component of a name a server suggests, without one
    // ".txt"; empty when nothing usable is left.
    static std::string safeDownloadFileName(const std::string& suggested);

private:
    using Clock = std::chrono::system_clock;

    void setState(State state);
    bool transitionFromState(State from, State to);
    void cancelAndReset();
    void setError(const OrrowfellSoftwareUpdaterError& error);
    void setErrorCode(int code, const std::string& reason);
    void showError();
    std::uint64_t incrementActiveSubthreadId();
    bool isSubthreadCurrent(std::uint64_t generation) const;

    void startBackgroundFetch();
    void backgroundFetchDidFinish(std::uint64_t generation, std::optional<Bytes> data, const std::string& failure);
    bool shouldConsiderRemoteVersionToBeNew(const std::string& version);
    std::optional<std::string> productAppcastURL();
    void autoAdvanceAsAppropriate();
    void startWaitAndThenAutoAdvance();
    void countdownTick(std::uint64_t generation, Clock::time_point deadline);

    void startDownload();
    void startBackgroundDecompress();
    void subthreadDecompressDownload(std::uint64_t generation, std::string archive, PlistDictionary enclosure,
                                     std::string version, std::optional<std::string> publicKey, std::string appName);
    // Removes copies of the program that an interrupted installation left
    // beside it (".<folder name><32 hex digits>").
    void removeStaleInstallCopies();
    void startInstall();
    void subthreadPerformInstallation(std::uint64_t generation, std::string newApplication, std::string name);
    void backgroundInstallationDidFinish(std::uint64_t generation, std::optional<OrrowfellSoftwareUpdaterError> failure,
                                         std::string temporaryInstallPath);
    void applicationWillTerminate();
    void informUserOfUpdateResultsIfNecessary();
    // Runs fn on the main thread later, unless the updater is gone by then.
    void onMainThread(std::function<void()> fn);
    void startWorker(std::function<void()> fn);

    OrrowfellSoftwareUpdaterEnvironment& environment_;
    OrrowfellSoftwareUpdaterUserInterface& userInterface_;
    QSUserDefaults& defaults_;
    OrrowfellSoftwareUpdaterDelegate* delegate_ = nullptr;  // not owned
    OrrowfellApplicationFolder application_;
    std::string currentVersion_;
    std::string supportFolder_;

    mutable std::recursive_mutex lock_;
    std::atomic<State> state_{kReady};                         // written under lock_
    std::uint64_t activeSubthreadId_ = 0;                      // guarded by lock_
    std::optional<OrrowfellSoftwareUpdaterError> error_;       // guarded by lock_

    // Main thread only.
    std::string feedURL_;
    bool manual_ = false;
    std::string latestVersionString_;
    std::string latestVersionReleaseNotes_;
    std::string latestVersionReleaseDate_;
    std::string latestVersionDownloadURL_;
    std::string latestVersionLength_;  // the enclosure's "length" as written
    PlistDictionary latestEnclosure_;
    std::int64_t updateMode_ = 0;
    std::int64_t downloadExpectedContentLength_ = 0;
    std::int64_t downloadCurrentContentLength_ = 0;
    std::unique_ptr<OrrowfellUpdateDownload> download_;
    std::string downloadedFilePath_;
    std::string expandedApplicationPath_;
    bool observingTermination_ = false;
    void* defaultsObserverToken_ = nullptr;

    // Cleared by the destructor: work queued for the main thread checks it.
    std::shared_ptr<OrrowfellSoftwareUpdater*> alive_;
    // Held while stale install copies are looked for and while a new one is
    // made, so the one being made is never taken for a stale one.
    std::mutex installCopiesLock_;
    std::string currentInstallCopy_;  // guarded by installCopiesLock_
    std::mutex workersLock_;
    std::vector<std::thread> workers_;  // guarded by workersLock_; joined by the destructor
};
