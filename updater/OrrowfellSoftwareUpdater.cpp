/*
 * Takes an update from feed to installed program as a chain of states, where each step is entered
 * through a checked transition and begins work whose result starts the next. Feed and archive are
 * fetched by the environment, expansion and copying run on worker threads, and results are handled
 * on the main thread. A late result counts if two guards agree: alive_, which the destructor sets
 * to null, and a generation number raised by starting a check, proceeding or cancelling. Feed
 * details stay in members between steps until cancelAndReset clears them. The new program is first
 * put beside the old one, and the two folders are exchanged as the application quits.
 */
#include "updater/OrrowfellSoftwareUpdater.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <random>

#include "foundation/QSException.h"
#include "foundation/QSFileManager.h"
#include "foundation/QSMainThread.h"
#include "foundation/QSNotificationCenter.h"
#include "foundation/QSUserDefaults.h"
#include "foundation/QSWorkerThread.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "platform/files/CheckedPath.h"
#include "platform/files/FileOperations.h"
#include "platform/files/PathNames.h"
#include "platform/files/SpecialFolders.h"
#include "platform/files/Trash.h"
#include "updater/OrrowfellSoftwareUpdaterRSSFeed.h"
#include "updater/OrrowfellSoftwareVersion.h"
#include "updater/OrrowfellUpdateArchive.h"

extern char** environ;

namespace {

using namespace tamo::files;

// Stored with code 80 when transitionFromState finds a state other than the one it was called for.
constexpr const char* kBugReason = "A bug in this software caused an internal error.";
// Also the reason given for a missing key, a signature that does not verify and a digest mismatch;
// for the first two, the log line written just before tells which it was.
constexpr const char* kCorrupt = "An error occurred during decompression: the downloaded is corrupt or invalid.";
constexpr const char* kUnsupported =
    "An error ocurred during decompression: the update file format is not supported by this version of the software.";
// Goes to the debug log when the delegate declines an installation; what the user sees is the
// "ready to install" step again.
constexpr const char* kBusy = "The application could not be updated, because it is busy. Please try again later.";

// A failure on its way to state 80.
struct UpdaterFailure : std::runtime_error {
    // One of the numbers localizedDescription turns into a general sentence; what() carries the
    // particular reason.
    int code;
    UpdaterFailure(int c, const std::string& reason) : std::runtime_error(reason), code(c) {}
};

// Writes two upper-case digits per byte, so 16 bytes give 32 characters. removeStaleInstallCopies
// recognizes leftovers by that length and alphabet, so a change here must be made there too.
std::string randomHex(std::size_t bytes) {
    std::random_device device;
    std::string text;
    static const char* hex = "0123456789ABCDEF";
    for (std::size_t i = 0; i < bytes; ++i) {
        unsigned v = device() & 0xFF;
        // High half first: 0x3C gives hex[3] and then hex[12], which is "3C".
        text += hex[v >> 4];
        text += hex[v & 15];
    }
    return text;
}

// lstat looks at a link itself, so a symbolic link whose target is gone still exists here. A path
// that cannot be examined counts as absent.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A missing key and a value of another type both give nullopt, so callers need one test for the
// two.
std::optional<std::string> stringIn(const PlistDictionary& d, const std::string& key) {
    auto it = d.find(key);
    if (it == d.end() || !it->second.isString()) return std::nullopt;
    return *it->second.asString();
}

// Starts the program as a process of its own session, so it outlives us.
bool launchDetached(const std::vector<std::string>& argv) {
    std::vector<char*> cargv;
    // The argument pointers lead into this copy, so it must stay unchanged until posix_spawn
    // returns. argv needs at least one entry, because the first is also the path of the program.
    std::vector<std::string> copy = argv;
    for (auto& a : copy) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    // Takes the first argument as a path, without searching PATH, and returns the error number
    // itself instead of setting errno. The child is not waited for, as this process is about to
    // quit.
    int rc = posix_spawn(&pid, cargv[0], nullptr, &attributes, cargv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    return rc == 0;
}

}  // namespace

// Gives the general sentence for a code, while the particular cause stays in reason. Code 80 has
// no case of its own and gets the default text.
std::string OrrowfellSoftwareUpdaterError::localizedDescription() const {
    switch (code) {
    case 1002: return "Unable to retrieve version information via the Internet.";
    case 1003: return "This application is not configured for automatic update.";
    case 1004: return "Unable to download the update via the Internet.";
    case 1005: return "Unable to decompress the downloaded update.";
    case 1006: return "Sorry, an error prevented the installation from completing.";
    case 1007: return "The update was not performed, because authorization was canceled.";
    default: return "Sorry, an unexpected error occurred.";
    }
}

// Splits the executable's path into folder and file name: /opt/tool/run gives the folder /opt/tool
// and the executable "run". If the link cannot be read, an empty path is split instead.
OrrowfellApplicationFolder OrrowfellApplicationFolder::runningApplication() {
    char buffer[4096];
    // readlink adds no terminating null, so the string is built from the returned count.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::string exe = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    return {parentOf(exe), lastPathComponent(exe)};
}

// Environment, interface and settings are taken by reference and must outlive the updater; the
// destructor still calls the interface at its very end.
OrrowfellSoftwareUpdater::OrrowfellSoftwareUpdater(OrrowfellSoftwareUpdaterEnvironment& environment,
                                                   OrrowfellSoftwareUpdaterUserInterface& userInterface,
                                                   QSUserDefaults& defaults, OrrowfellApplicationFolder application,
                                                   std::string currentVersion, std::string supportFolder)
    : environment_(environment),
      userInterface_(userInterface),
      defaults_(defaults),
      application_(std::move(application)),
      currentVersion_(std::move(currentVersion)),
      supportFolder_(std::move(supportFolder)),
      alive_(std::make_shared<OrrowfellSoftwareUpdater*>(this)) {
    // Comes first because the interface may be used before the constructor ends, when
    // informUserOfUpdateResultsIfNecessary shows the result of an update.
    userInterface_.setUpdater(this);
    // The mode follows its setting, now and on every change of it.
    QSNotificationCenter::defaultCenter().addObserver(
        this, QSUserDefaultsDidChangeNotification, &defaults_, [this, alive = alive_](const QSNotification& n) {
            auto key = n.userInfo.find("key");
            if (key == n.userInfo.end()) return;
            // any_cast on a pointer gives null for another type instead of throwing, so a key that
            // is not a std::string is passed over.
            const auto* name = std::any_cast<std::string>(&key->second);
            if (!name || *name != kModeKey) return;
            // A setting may be changed from another thread, but the mode is set on the main one.
            // The value is read when that happens, so the latest one counts.
            if (QSMainThread::isMainThread()) setUpdateMode(defaults_.integerForKey(kModeKey));
            else onMainThread([this] { setUpdateMode(defaults_.integerForKey(kModeKey)); });
        });
    setUpdateMode(defaults_.integerForKey(kModeKey));
    informUserOfUpdateResultsIfNecessary();
    // Copies an interrupted installation left are cleared at every start.
    startWorker([this] { removeStaleInstallCopies(); });
}

// The order matters. Notifications stop first, then alive_ is emptied so that callbacks still
// waiting do nothing, then running work is told to end. The workers use this object's members, so
// they are joined before it goes away.
OrrowfellSoftwareUpdater::~OrrowfellSoftwareUpdater() {
    QSNotificationCenter::defaultCenter().removeObserver(this);
    *alive_ = nullptr;
    if (download_) download_->cancel();
    // From now on the progress callback of a running expansion answers false, so the join below
    // need not wait for a whole archive.
    incrementActiveSubthreadId();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(workersLock_);
        // The threads are moved out under the lock and joined outside it; a join inside would hold
        // workersLock_ for as long as a worker runs.
        workers.swap(workers_);
    }
    for (auto& w : workers)
        if (w.joinable()) w.join();
    userInterface_.setUpdater(nullptr);
}

// The updater may be gone when fn's turn comes, so alive_ is tested at that moment and not when
// the call is made. This holds as long as the updater is destroyed on the main thread.
void OrrowfellSoftwareUpdater::onMainThread(std::function<void()> fn) {
    QSMainThread::perform([alive = alive_, fn = std::move(fn)] {
        if (*alive) fn();
    });
}

// Keeps the thread for the destructor to join, which is why fn may use this without testing
// alive_. Finished threads also stay in workers_ until then.
void OrrowfellSoftwareUpdater::startWorker(std::function<void()> fn) {
    std::lock_guard lock(workersLock_);
    workers_.push_back(QSWorkerThread::start("software update", std::move(fn), [](const std::string& text) {
        VLOG_ALWAYS("Software update worker failed: %@", text);
    }));
}

// ---- State ---------------------------------------------------------------

OrrowfellSoftwareUpdater::State OrrowfellSoftwareUpdater::state() const {
    // Needed because the expansion worker reads the state too, from its progress callback.
    std::lock_guard lock(lock_);
    return state_;
}

std::optional<OrrowfellSoftwareUpdaterError> OrrowfellSoftwareUpdater::error() const {
    std::lock_guard lock(lock_);
    return error_;
}

// Setting the present state again posts nothing. The start notification goes out before the change
// and the others after it, so an observer called at once reads the old state in the first case and
// the new one in the others. lock_ is held throughout.
void OrrowfellSoftwareUpdater::setState(State state) {
    std::lock_guard lock(lock_);
    State previous = state_;
    if (previous == state) return;
    auto& center = QSNotificationCenter::defaultCenter();
    if (state == kChecking) center.postNotificationName(kWillStartNotification, this);
    state_ = state;
    center.postNotificationName(kStateDidChangeNotification, this, {{"previousState", std::any(static_cast<int>(previous))}});
    // An automatic check that finds nothing goes to kFinished and then to kReady, and so posts
    // this once, for the first of the two.
    if (state == kError || state == kCancelled || state == kFinished) center.postNotificationName(kDidStopNotification, this);
}

// Tests and changes the state under one lock, so two callers cannot both leave the same state.
// setState takes lock_ again, so the mutex has to be recursive. From a wrong state the updater
// goes to kError, and the caller must stop: a second startDownload during kDownloading ends that
// way.
bool OrrowfellSoftwareUpdater::transitionFromState(State from, State to) {
    std::lock_guard lock(lock_);
    if (state_ == from) {
        setState(to);
        return true;
    }
    setErrorCode(80, kBugReason);
    userInterface_.informUserThatAnErrorOccurred();
    return false;
}

// An error equal to the stored one is ignored, together with its change of state.
void OrrowfellSoftwareUpdater::setError(const OrrowfellSoftwareUpdaterError& error) {
    std::lock_guard lock(lock_);
    if (error_ && *error_ == error) return;
    error_ = error;
    setState(kError);
}

// Unlike setError, it stores the error without comparing, so the state becomes kError even if the
// same error was there before.
void OrrowfellSoftwareUpdater::setErrorCode(int code, const std::string& reason) {
    std::lock_guard lock(lock_);
    error_ = OrrowfellSoftwareUpdaterError{code, reason};
    setState(kError);
}

void OrrowfellSoftwareUpdater::showError() { userInterface_.informUserThatAnErrorOccurred(); }

// The number returned belongs to the newest operation. If it goes from 7 to 8, a callback that
// still carries 7 fails isSubthreadCurrent and drops its result.
std::uint64_t OrrowfellSoftwareUpdater::incrementActiveSubthreadId() {
    std::lock_guard lock(lock_);
    return ++activeSubthreadId_;
}

bool OrrowfellSoftwareUpdater::isSubthreadCurrent(std::uint64_t generation) const {
    std::lock_guard lock(lock_);
    return activeSubthreadId_ == generation;
}

// Returns to kReady from whatever state the updater is in. Raising the generation makes workers
// and callbacks still under way drop their results. The paths of the archive and of the expanded
// program are not cleared here.
void OrrowfellSoftwareUpdater::cancelAndReset() {
    std::lock_guard lock(lock_);
    if (download_) {
        download_->cancel();
        download_.reset();
    }
    downloadExpectedContentLength_ = downloadCurrentContentLength_ = 0;
    error_.reset();
    feedURL_.clear();
    manual_ = false;
    latestVersionString_.clear();
    latestVersionReleaseNotes_.clear();
    latestVersionReleaseDate_.clear();
    latestVersionDownloadURL_.clear();
    latestVersionLength_.clear();
    latestEnclosure_.clear();
    setState(kReady);
    incrementActiveSubthreadId();
    userInterface_.setSecondsUntilAutoContinue(0);
    userInterface_.hide();
}

// ---- Settings and names ----------------------------------------------------

std::optional<std::string> OrrowfellSoftwareUpdater::productAppcastURL() {
    // The delegate's answer wins over the settings; without one, the settings decide.
    if (delegate_)
        if (auto url = delegate_->softwareUpdaterProductAppcastURL(*this)) return url;
    // The prerelease switch picks one of two keys, and there is no falling back to the other. An
    // empty string counts as not configured.
    auto url = defaults_.stringForKey(defaults_.boolForKey(kIncludePrereleasesKey) ? kPrereleaseFeedURLKey : kFeedURLKey);
    if (url && url->empty()) return std::nullopt;
    return url;
}

// Prefers the URL the present check began with; after a reset that is empty, and the configured
// one is asked for again.
std::string OrrowfellSoftwareUpdater::feedURL() {
    if (!feedURL_.empty()) return feedURL_;
    return productAppcastURL().value_or("");
}

// Takes the delegate's name, else the executable's file name, else a placeholder, and then lets
// the delegate replace it for display. The result also names the downloads folder and the expanded
// program, so it has to work as a single path component.
std::string OrrowfellSoftwareUpdater::appName() {
    std::string name;
    if (delegate_)
        if (auto n = delegate_->appName(); n && !n->empty()) name = *n;
    if (name.empty()) name = application_.executable.empty() ? "(error determining application name)" : lastPathComponent(application_.executable);
    if (delegate_)
        if (auto n = delegate_->softwareUpdaterApplicationDisplayName(*this, name)) return *n;
    return name;
}

// Used for messages and for judging what the feed offers; the delegate may replace the value given
// to the constructor.
std::string OrrowfellSoftwareUpdater::currentVersionString() {
    std::string version = currentVersion_.empty() ? "(unknown version)" : currentVersion_;
    if (delegate_)
        if (auto v = delegate_->softwareUpdaterCurrentVersionString(*this, version)) return *v;
    return version;
}

// Counts per feed, so changing to another feed starts afresh. With no feed, or no valid date for
// it, the answer is 999999999 seconds, over 31 years, which lets a check go ahead.
double OrrowfellSoftwareUpdater::timeIntervalSinceLastAutomaticVersionCheck() {
    std::string feed = feedURL();
    if (feed.empty()) return 999999999;
    auto dates = defaults_.dictionaryForKey(kLastCheckDatesKey);
    // operator[] adds a default value for a feed not yet listed, but to this local dictionary and
    // not to the settings.
    const PlistValue* date = dates ? &(*dates)[feed] : nullptr;
    if (!date || !date->isDate()) return 999999999;
    // A stored date later than now gives a negative number, which counts as a recent check.
    return std::chrono::duration<double>(environment_.now() - date->asDate()->timePoint()).count();
}

// Returns the file's text, not the decoded bytes; the expansion worker decodes it again. The file
// is read anew on every call.
std::optional<std::string> OrrowfellSoftwareUpdater::publicKey() const {
    if (application_.path.empty()) return std::nullopt;
    std::string path = application_.path + "/Resources/" + kPublicKeyFileName;
    // O_NOFOLLOW makes open fail if the key file itself is a symbolic link.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[512];
    ssize_t n;
    // A key is 44 characters of base64; anything much longer is not one.
    while (text.size() < 4096 && (n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    auto key = orrowfell::update::decodeBase64(text);
    // 44 characters ending in one "=" decode to 44 / 4 * 3 - 1 = 32 bytes; another length means
    // there is no key.
    if (!key || key->size() != 32) return std::nullopt;
    return text;
}

// Asked before automatic checks. A manual check does not pass here, so startBackgroundFetch tests
// for feed and key itself.
bool OrrowfellSoftwareUpdater::isConfigured() { return productAppcastURL().has_value() && publicKey().has_value(); }

// An empty result means there is no usable folder, and callers must test for it. The support
// folder has to exist already; the updater's own folder inside it is created when needed.
std::string OrrowfellSoftwareUpdater::applicationSupportFolder() {
    std::string support = supportFolder_.empty() ? tamo::files::applicationSupportFolder(true) : supportFolder_;
    struct stat st {};
    if (support.empty() || ::stat(support.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    std::string folder = support + "/OrrowfellSoftwareUpdater";
    // mkdir is tried without looking first: a folder from an earlier run answers EEXIST and is
    // taken. Mode 0700 keeps other users out of a new one.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    return folder;
}

// performFinalReplacementOfRunningApp deletes this folder whole after an update, so nothing that
// should last may be kept in it.
std::string OrrowfellSoftwareUpdater::updateDownloadsFolder() {
    std::string support = applicationSupportFolder();
    if (support.empty()) return {};
    std::string folder = support + "/" + appName();
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat st {};
    // EEXIST says no more than that the name is taken. lstat then turns down a file or a symbolic
    // link, so that downloads are not written through a link to somewhere else.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    return folder;
}

// ---- Checks ----------------------------------------------------------------

void OrrowfellSoftwareUpdater::checkForUpdates() {
    // startBackgroundFetch needs kReady, so whatever was going on is dropped first.
    cancelAndReset();
    manual_ = false;
    startBackgroundFetch();
}

// manual_ is set after the reset, which clears it. While it is set, failures are shown, skipped
// versions are offered again and no countdown starts.
void OrrowfellSoftwareUpdater::performManualCheck() {
    cancelAndReset();
    manual_ = true;
    startBackgroundFetch();
}

// A mode other than 0 schedules a check, and mode 2 also lets an update go on by countdown. Timers
// are not withdrawn when the mode becomes 0: autoCheckIfAppropriate reads the setting again and
// returns.
void OrrowfellSoftwareUpdater::setUpdateMode(std::int64_t mode) {
    updateMode_ = mode;
    if (mode != 0)
        environment_.scheduleAfter(kFirstCheckDelay, [this, alive = alive_] {
            if (*alive) autoCheckIfAppropriate();
        });
}

// Logs the first condition that stands in the way, or checks, and in both cases sets the timer for
// the next round. With mode 0 it returns before that, so the chain of timers ends until
// setUpdateMode starts one.
void OrrowfellSoftwareUpdater::autoCheckIfAppropriate() {
    if (defaults_.integerForKey(kModeKey) == 0) {
        VLOG_DEBUG("autochecking disabled for now");
        return;
    }
    double uptime = delegate_ ? delegate_->timeIntervalSinceLaunch() : 0;
    if (!isConfigured()) VLOG_DEBUG("no software update check: this copy has no update feed or no maker's key");
    else if (state() != kReady) VLOG_DEBUG("postponing next software update check because state != ready");
    else if (uptime < kMinimumUptime) VLOG_DEBUG("postponing software update check... app has not been running long enough");
    else if (timeIntervalSinceLastAutomaticVersionCheck() < kMinimumCheckSpacing)
        VLOG_DEBUG("postponing software update check... we performed an automatic check less than one day ago");
    else checkForUpdates();
    VLOG_DEBUG("software update will check if the time is right for another check in an hour...");
    environment_.scheduleAfter(kCheckInterval, [this, alive = alive_] {
        if (*alive) autoCheckIfAppropriate();
    });
}

// Shared by automatic and manual checks, which differ in how they fail: a manual one shows the
// error, an automatic one resets without a word.
void OrrowfellSoftwareUpdater::startBackgroundFetch() {
    if (!transitionFromState(kReady, kChecking)) return;
    auto url = productAppcastURL();
    if (!url || !publicKey()) {
        // Without the maker's key no update could be trusted: none is looked for.
        setErrorCode(1003, url ? "This copy of the application carries no key to check updates with."
                               : "The URL to use to check for new versions is unknown.");
        // Left in kError, the updater would postpone later automatic checks, because those need
        // kReady.
        if (manual_) showError();
        else cancelAndReset();
        return;
    }
    // Fixed for the whole check, so its result is recorded under this URL even if the setting
    // changes meanwhile.
    feedURL_ = *url;
    if (manual_) userInterface_.informUserThatCheckIsInProgress();
    std::uint64_t generation = incrementActiveSubthreadId();
    // A refused URL goes straight to the finishing method with no data, so it is reported just
    // like a failed fetch, with code 1002.
    if (!environment_.isAcceptableURL(feedURL_)) {
        backgroundFetchDidFinish(generation, std::nullopt, "Updates are only read over a secure connection (https): " + feedURL_);
        return;
    }
    environment_.fetchFeed(feedURL_, [this, alive = alive_, generation](std::optional<Bytes> data, const std::string& failure) {
        if (*alive) backgroundFetchDidFinish(generation, std::move(data), failure);
    });
}

// Turns the feed's bytes into an offer or ends the check. A result from an older generation is
// dropped before anything is changed. Failures are thrown, so that the handlers at the end decide
// in one place between showing and resetting.
void OrrowfellSoftwareUpdater::backgroundFetchDidFinish(std::uint64_t generation, std::optional<Bytes> data,
                                                        const std::string& failure) {
    std::lock_guard lock(lock_);
    if (!isSubthreadCurrent(generation)) return;
    try {
        if (!data) throw UpdaterFailure(1002, failure);
        if (data->empty())
            throw UpdaterFailure(1002, "Unable to read any data from the network address specified. The server may not "
                                       "be responding. Please try again later.");
        OrrowfellUpdateItem item;
        // Turns the parser's own exception into an UpdaterFailure, so its message becomes the
        // reason shown.
        try {
            OrrowfellSoftwareUpdaterRSSFeed feed(*data, true);
            item = OrrowfellUpdateItemFromFeed(feed);
        } catch (const TAException& e) {
            throw UpdaterFailure(1002, e.message());
        }
        latestVersionDownloadURL_ = item.downloadURL;
        latestVersionReleaseNotes_ = item.releaseNotes;
        latestVersionReleaseDate_ = item.releaseDate;
        latestVersionLength_ = item.length;
        // The delegate may read the version in its own way; no answer, or an empty one, leaves it
        // to the enclosure, the URL and the application's name.
        std::string version;
        if (delegate_)
            if (auto v = delegate_->softwareUpdaterRemoteVersionStringFromRSSEnclosure(*this, item.enclosure, item.downloadURL))
                version = *v;
        if (version.empty()) version = OrrowfellRemoteVersionFromEnclosure(item.enclosure, item.downloadURL, appName());
        if (version.empty()) throw UpdaterFailure(1002, "Unable to determine version information.");
        latestVersionString_ = version;
        latestEnclosure_ = item.enclosure;

        // Reads the dictionary, changes one entry and writes it back, so what is stored for other
        // feeds survives.
        auto remember = [&](const char* key, PlistValue value) {
            PlistDictionary d = defaults_.dictionaryForKey(key).value_or(PlistDictionary{});
            d[feedURL_] = std::move(value);
            defaults_.setObject(d, key);
        };
        remember(kLastVersionsFoundKey, version);
        // Reached once the feed has yielded a version. A failed check leaves the old date and can
        // be tried again at the next timer, while a successful manual check counts towards the
        // spacing too.
        remember(kLastCheckDatesKey, PlistDate::fromTimePoint(environment_.now()));

        if (shouldConsiderRemoteVersionToBeNew(version)) {
            // The advance comes last because its countdown may call proceed at once if the delay
            // is short, and proceed needs kUpdateAvailable to start the download.
            setState(kUpdateAvailable);
            userInterface_.informUserThatUpdateIsAvailable();
            autoAdvanceAsAppropriate();
        } else if (manual_) {
            // The updater stays in kFinished while the user reads the message; proceed, cancel or
            // a new check resets it.
            userInterface_.informUserThatNoUpdatesWereAvailable();
            setState(kFinished);
        } else {
            VLOG_DEBUG("Software update check didn't find any available updates. Exiting.");
            // Passes through kFinished so that observers hear of the end, then goes to kReady so
            // that the next timed check can run.
            setState(kFinished);
            setState(kReady);
        }
    } catch (const UpdaterFailure& f) {
        setErrorCode(f.code, f.what());
        if (manual_) showError();
        else cancelAndReset();
    } catch (const std::exception& e) {
        setErrorCode(1002, e.what());
        if (manual_) showError();
        else cancelAndReset();
    }
}

// A delegate's answer is final and bypasses the tests below. Without one, a version that cannot be
// parsed on either side counts as not new.
bool OrrowfellSoftwareUpdater::shouldConsiderRemoteVersionToBeNew(const std::string& version) {
    if (delegate_)
        if (auto answer = delegate_->softwareUpdaterShouldConsiderRemoteVersionToBeNew(*this, version)) return *answer;
    // A manual check ignores the list, so a version skipped earlier can still be reached.
    if (!manual_)
        if (auto skipped = defaults_.arrayForKey(kSkippedVersionsKey))
            for (const auto& v : *skipped)
                if (v.isString() && *v.asString() == version) {
                    VLOG_DEBUG("Remote version string %@ is skipped, so we're ignoring it...", version);
                    return false;
                }
    std::string current = currentVersionString();
    auto mine = OrrowfellSoftwareVersion::versionWithString(current);
    auto theirs = OrrowfellSoftwareVersion::versionWithString(version);
    if (!mine || !theirs) {
        VLOG_DEBUG("Unable to determine which version is newer, %@ or %@. Version info is probably bogus. Ignoring.",
                   current, version);
        return false;
    }
    if (mine->isDevelopmentVersion()) {
        VLOG_DEBUG("Found that version %@ is avaiable. But this version, %@, is a development version, not a release, "
                   "beta, or alpha build, so we will not check whether we should update.",
                   version, current);
        return false;
    }
    return mine->isOlderThanVersion(*theirs);
}

// ---- Buttons and the countdown ----------------------------------------------

void OrrowfellSoftwareUpdater::proceed() {
    // Makes a countdown that is still scheduled stale, so that button and timer cannot both go on.
    // The state then decides what going on means; outside the two waiting states it means reset
    // and hide.
    incrementActiveSubthreadId();
    userInterface_.setSecondsUntilAutoContinue(0);
    switch (state()) {
    case kUpdateAvailable: startDownload(); break;
    case kReadyToInstall: startInstall(); break;
    default: cancelAndReset(); break;
    }
}

// kCancelled is set for the stop notification it causes, and the reset then leads on to kReady.
void OrrowfellSoftwareUpdater::cancel() {
    incrementActiveSubthreadId();
    userInterface_.setSecondsUntilAutoContinue(0);
    setState(kCancelled);
    cancelAndReset();
}

// Stores the version before calling cancel, which clears it. The list is compared as text, so
// skipping "2.1" does not skip "2.1.0".
void OrrowfellSoftwareUpdater::performAuxiliaryAction() {
    PlistArray skipped = defaults_.arrayForKey(kSkippedVersionsKey).value_or(PlistArray{});
    skipped.push_back(latestVersionString_);
    if (!defaults_.setObject(skipped, kSkippedVersionsKey))
        VLOG_ALWAYS("An error prevented this version (%@) being skipped correctly: %@", latestVersionString_,
                    "the settings could not be written");
    cancel();
}

// Mode 2 goes on without the user, but not after a manual check: there the user presses the
// button.
void OrrowfellSoftwareUpdater::autoAdvanceAsAppropriate() {
    if (updateMode_ == 2 && !manual_) {
        VLOG_DEBUG("startWaitAndThenAutoAdvance");
        startWaitAndThenAutoAdvance();
    }
}

void OrrowfellSoftwareUpdater::startWaitAndThenAutoAdvance() {
    std::uint64_t generation = incrementActiveSubthreadId();
    auto stored = defaults_.objectForKey(kAutomaticProceedDelayKey);
    double delay = stored && stored->isNumber() ? stored->doubleValue() : kDefaultProceedDelay;
    // The wait is kept as a fixed end time, not as a number of ticks, so late timers do not
    // lengthen it.
    countdownTick(generation, environment_.now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delay)));
}

// Schedules itself again with the same generation and deadline. A button press or a cancel raises
// the generation, and the next tick then ends the chain.
void OrrowfellSoftwareUpdater::countdownTick(std::uint64_t generation, Clock::time_point deadline) {
    if (!isSubthreadCurrent(generation)) {
        VLOG_DEBUG("-subthreadWaitAndThenAutoAdvance has noticed it is no longer the current subthread operation, so "
                   "it will exit now.");
        return;
    }
    double remaining = std::chrono::duration<double>(deadline - environment_.now()).count();
    // The last tick is not waited out: with one tick or less remaining, proceed runs at once.
    if (remaining > kCountdownTick) {
        // The cast cuts the fraction off, so 9.7 seconds are shown as 9.
        userInterface_.setSecondsUntilAutoContinue(static_cast<int>(remaining));
        environment_.scheduleAfter(kCountdownTick, [this, alive = alive_, generation, deadline] {
            if (*alive) countdownTick(generation, deadline);
        });
        return;
    }
    userInterface_.setSecondsUntilAutoContinue(0);
    proceed();
}

// ---- Download ----------------------------------------------------------------

void OrrowfellSoftwareUpdater::startDownload() {
    // An archive already on disk with the announced digest goes straight to expansion; otherwise a
    // download starts and reports to the observer methods below. Exceptions end as error 1002,
    // shown even in automatic mode.
    if (!transitionFromState(kUpdateAvailable, kDownloading)) return;
    userInterface_.informUserThatDownloadIsInProgress();
    try {
        // An archive of this release already downloaded is taken as it is;
        // its signature is checked like any other's.
        if (auto md5 = stringIn(latestEnclosure_, kMD5Attribute)) {
            std::string folder = updateDownloadsFolder();
            // The search uses the name in the URL. An archive saved under another name that the
            // server suggested is not found and is fetched again.
            std::string name = safeDownloadFileName(latestVersionDownloadURL_);
            if (!folder.empty() && !name.empty()) {
                std::string candidate = folder + "/" + name;
                int fd = ::open(candidate.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
                if (fd >= 0) {
                    std::string digest = orrowfell::update::md5HexOfDescriptor(fd);
                    ::close(fd);
                    // Without the first test, an empty digest would match an empty attribute in
                    // the feed.
                    if (!digest.empty() && digest == *md5) {
                        downloadedFilePath_ = candidate;
                        startBackgroundDecompress();
                        return;
                    }
                }
            }
        }
        if (!environment_.isAcceptableURL(latestVersionDownloadURL_))
            throw UpdaterFailure(1002, "Updates are only downloaded over a secure connection (https): " + latestVersionDownloadURL_);
        // The feed announces the archive's length: no more is taken.
        std::int64_t announced = 0;
        // 18 digits give at most 999999999999999999, which fits into 64 bits, so stoll cannot
        // overflow. The digit test turns down signs and spaces; "0" passes it and is refused
        // below.
        bool lengthOk = !latestVersionLength_.empty() && latestVersionLength_.size() <= 18 &&
                        std::all_of(latestVersionLength_.begin(), latestVersionLength_.end(),
                                    [](unsigned char c) { return std::isdigit(c); });
        if (lengthOk) announced = std::stoll(latestVersionLength_);
        if (!lengthOk || announced <= 0)
            throw UpdaterFailure(1002, "The version information gives no usable length for the update.");
        if (announced > kMaximumArchiveBytes)
            throw UpdaterFailure(1002, "The update is larger than any this version of the software downloads (" +
                                           QSFileManager::humanReadableSize(static_cast<std::uint64_t>(announced)) + ").");
        downloadExpectedContentLength_ = downloadCurrentContentLength_ = 0;
        download_ = environment_.startDownload(latestVersionDownloadURL_, announced, *this);
        if (!download_) throw UpdaterFailure(1002, "Unable to initialize download for URL: " + latestVersionDownloadURL_);
    } catch (const std::exception& e) {
        setErrorCode(1002, e.what());
        showError();
    }
}

// Reduces a URL or a suggested name to one path component, so that joining it to the folder cannot
// lead out of it. "a/App-2.tar.gz.txt" becomes "App-2.tar.gz.txt" and then "App-2.tar.gz". An
// empty result means the name is unusable.
std::string OrrowfellSoftwareUpdater::safeDownloadFileName(const std::string& suggested) {
    std::string name = suggested;
    std::size_t query = name.find_first_of("?#");
    // Cut before the last slash is looked for, since a query may contain slashes. In a plain file
    // name "?" and "#" are ordinary characters and stay.
    if (name.find("://") != std::string::npos && query != std::string::npos) name.erase(query);
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    name = name.substr(name.find_last_of("/\\") + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) name.erase(name.size() - 4);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) return {};
    return name;
}

// Tells the download where to write and remembers the path for the expansion. A failure drops the
// download, shows the error and is then thrown on.
std::string OrrowfellSoftwareUpdater::decideDestinationWithSuggestedFilename(const std::string& suggested) {
    try {
        std::string folder = updateDownloadsFolder();
        if (folder.empty())
            throw UpdaterFailure(1002, "Unable to create folder to store downloaded update at: " +
                                           applicationSupportFolder() + "/" + appName());
        std::string name = safeDownloadFileName(suggested);
        if (name.empty()) throw UpdaterFailure(1002, "The server suggested no usable file name for the update.");
        downloadedFilePath_ = folder + "/" + name;
        return downloadedFilePath_;
    } catch (const UpdaterFailure& f) {
        if (download_) {
            download_->cancel();
            download_.reset();
        }
        setErrorCode(f.code, f.what());
        showError();
        // The caller has no path to write to, so it must hear of the failure. By now the download
        // object is destroyed and must not be used again.
        throw;
    }
}

void OrrowfellSoftwareUpdater::didReceiveResponse(std::int64_t expectedContentLength) {
    downloadExpectedContentLength_ = expectedContentLength;
    userInterface_.setProgress(0, static_cast<double>(expectedContentLength));
}

// length is the size of this piece, not a running total: pieces of 400 and 600 bytes bring the
// count to 1000.
void OrrowfellSoftwareUpdater::didReceiveDataOfLength(std::int64_t length) {
    downloadCurrentContentLength_ += length;
    userInterface_.setProgress(static_cast<double>(downloadCurrentContentLength_),
                               static_cast<double>(downloadExpectedContentLength_));
    // max turns a negative expected length into 0; cast to unsigned as it is, it would show as a
    // huge size.
    userInterface_.setProgressHeading(
        QSFileManager::humanReadableSize(static_cast<std::uint64_t>(downloadCurrentContentLength_)) + " of " +
            QSFileManager::humanReadableSize(static_cast<std::uint64_t>(std::max<std::int64_t>(downloadExpectedContentLength_, 0))),
        "");
}

void OrrowfellSoftwareUpdater::didFailWithError(int code, const std::string& reason) {
    // Dropped first, so that a reset following the error finds no download to cancel.
    download_.reset();
    setError({code, reason});
    showError();
}

void OrrowfellSoftwareUpdater::downloadDidFinish() {
    download_.reset();
    startBackgroundDecompress();
}

// ---- Expansion -----------------------------------------------------------

void OrrowfellSoftwareUpdater::startBackgroundDecompress() {
    // A finished download and a reused archive both arrive here in kDownloading, with
    // downloadedFilePath_ set.
    if (!transitionFromState(kDownloading, kExpanding)) return;
    userInterface_.informUserThatDecompressionIsInProgress();
    std::uint64_t generation;
    {
        std::lock_guard lock(lock_);
        // Read, not raised: the expansion belongs to the present operation and goes stale when the
        // user cancels.
        generation = activeSubthreadId_;
    }
    // The worker gets its own copies, because cancelAndReset may clear the members while it runs.
    startWorker([this, generation, archive = downloadedFilePath_, enclosure = latestEnclosure_,
                 version = latestVersionString_, key = publicKey(), name = appName()] {
        subthreadDecompressDownload(generation, archive, enclosure, version, key, name);
    });
}

// Runs on a worker. The archive is opened once, and signature, digest and expansion all use that
// descriptor, so they concern the same file even if its name comes to lead to another. The first
// failed test throws past the rest, and the outcome is sent to the main thread.
void OrrowfellSoftwareUpdater::subthreadDecompressDownload(std::uint64_t generation, std::string archive,
                                                           PlistDictionary enclosure, std::string version,
                                                           std::optional<std::string> publicKey, std::string name) {
    // These stand outside the try so that the code after it knows how far things got: fd -1 means
    // nothing was opened, an empty folder name that none was created.
    std::optional<OrrowfellSoftwareUpdaterError> failure;
    std::string expanded;
    std::string folder;
    int fd = -1;
    // Expansions an earlier run left (cancelled or not installed) go first.
    {
        std::error_code ec;
        // A folder that cannot be opened leaves its error in ec and gives an empty walk instead of
        // an exception.
        for (const auto& entry : std::filesystem::directory_iterator(parentOf(archive), ec))
            if (entry.path().filename().string().rfind("expanded-", 0) == 0)
                if (auto p = CheckedPath::from(entry.path().string())) (void)removeItem(*p);
    }
    try {
        fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) throw UpdaterFailure(1005, "The downloaded update could no longer be found. (" + archive + ")");
        if (!S_ISREG(st.st_mode)) throw UpdaterFailure(1005, kCorrupt);
        // Progress counts bytes of the archive fed to the expansion, not bytes written, so the
        // archive's size is the end of the scale.
        double total = static_cast<double>(st.st_size);

        // Nothing is expanded before the maker's signature is checked.
        auto key = publicKey ? orrowfell::update::decodeBase64(*publicKey) : std::nullopt;
        if (!key || key->size() != 32) {
            VLOG_ALWAYS("This copy carries no valid maker's key to check updates with (Resources/%@).", kPublicKeyFileName);
            throw UpdaterFailure(1005, kCorrupt);
        }
        auto signatureText = stringIn(enclosure, kSignatureAttribute);
        auto signature = signatureText ? orrowfell::update::decodeBase64(*signatureText) : std::nullopt;
        if (!signature || !orrowfell::update::verifyUpdateSignature(fd, version, *key, *signature)) {
            VLOG_ALWAYS("The update's signature does not verify for version %@: %@", version, archive);
            throw UpdaterFailure(1005, kCorrupt);
        }
        // The signed version must be newer than the running one: an old
        // release, however validly signed, is never installed again.
        auto offered = OrrowfellSoftwareVersion::versionWithString(version);
        // Uses currentVersion_ and not currentVersionString, whose answer the delegate may
        // replace. With 3.0 running, an offered 2.9 fails here.
        auto running = OrrowfellSoftwareVersion::versionWithString(currentVersion_);
        if (!offered || !running || !running->isOlderThanVersion(*offered))
            throw UpdaterFailure(1005, "The update (version " + version + ") is not newer than the version you are using (" +
                                           currentVersion_ + ").");
        // A feed without the attribute skips this test; the signature is required in either case.
        if (auto md5 = stringIn(enclosure, kMD5Attribute))
            if (orrowfell::update::md5HexOfDescriptor(fd) != *md5) throw UpdaterFailure(1005, kCorrupt);

        auto flag = orrowfell::update::tarCompressionFlag(archive);
        if (!flag) throw UpdaterFailure(1005, kUnsupported);

        // A fresh folder of our own for every expansion.
        std::string folderTemplate = parentOf(archive) + "/expanded-XXXXXX";
        if (!::mkdtemp(folderTemplate.data())) throw UpdaterFailure(1005, kCorrupt);
        // Assigned once mkdtemp has succeeded and filled in the X's, so the removal below concerns
        // a folder that was really created.
        folder = folderTemplate;
        // Answers false once the state or the generation has moved on, meaning the result is no
        // longer wanted. It runs on the worker, so the display is updated through the main thread,
        // where the generation is tested again because a cancel may come in between.
        auto progress = [&](std::uint64_t fed) {
            if (state() != kExpanding || !isSubthreadCurrent(generation)) return false;
            onMainThread([this, generation, fed, total] {
                if (!isSubthreadCurrent(generation)) return;
                userInterface_.setProgress(static_cast<double>(fed), total);
                userInterface_.setProgressHeading("Expanded " + QSFileManager::humanReadableSize(fed) + " of " +
                                                      QSFileManager::humanReadableSize(static_cast<std::uint64_t>(total)),
                                                  "");
            });
            return true;
        };
        // The archive's own size says little about what it unpacks to, hence limits on the bytes
        // and on the number of members.
        auto result = orrowfell::update::expandArchive(fd, *flag, folder, kExpansionChunkBytes, progress,
                                                       {kMaximumExpandedBytes, kMaximumExpandedMembers});
        if (!result.ok) {
            VLOG_ALWAYS("The update could not be expanded: %@", result.failure);
            throw UpdaterFailure(1005, kCorrupt);
        }
        // The program is expected under the application's name: "Tool" and "Tool.app" both lead to
        // "Tool.app". Whether it is there is tested when the installation starts.
        expanded = folder + "/" + name + (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0 ? "" : ".app");
    } catch (const UpdaterFailure& f) {
        failure = OrrowfellSoftwareUpdaterError{f.code, f.what()};
    } catch (const std::exception& e) {
        failure = OrrowfellSoftwareUpdaterError{1005, e.what()};
    }
    if (fd >= 0) ::close(fd);
    if (failure) {
        // Nothing of a refused update stays: neither its archive nor the
        // (emptied) folder it was to be expanded into.
        if (!folder.empty())
            if (auto p = CheckedPath::from(folder)) (void)removeItem(*p);
        // With the archive gone, the next attempt cannot reuse it and downloads again.
        if (!archive.empty()) ::unlink(archive.c_str());
    }
    onMainThread([this, generation, failure, expanded] {
        // Held from the generation test to the change of state, so that no other thread can raise
        // the number in between.
        std::lock_guard lock(lock_);
        if (!isSubthreadCurrent(generation)) return;
        if (failure) {
            setError(*failure);
            showError();
            return;
        }
        expandedApplicationPath_ = expanded;
        userInterface_.informUserThatInstallationIsAvailable();
        if (transitionFromState(kExpanding, kReadyToInstall)) autoAdvanceAsAppropriate();
    });
}

// ---- Installation ----------------------------------------------------------

void OrrowfellSoftwareUpdater::removeStaleInstallCopies() {
    // Held for the whole walk. The installation takes the same lock while it notes its copy and
    // moves it into place, so a copy just put there is not mistaken for a leftover.
    std::lock_guard lock(installCopiesLock_);
    const std::string& installed = application_.path;
    if (installed.empty() || installed == "/") return;
    const std::string prefix = "." + lastPathComponent(installed);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(parentOf(installed), ec)) {
        std::string name = entry.path().filename().string();
        // For a folder "tool" the prefix is ".tool", 5 characters, so a leftover's name has
        // exactly 5 + 32 = 37.
        if (name.size() != prefix.size() + 32 || name.compare(0, prefix.size(), prefix) != 0) continue;
        if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'); }))
            continue;
        struct stat st {};
        if (entry.path().string() == currentInstallCopy_) continue;
        // A link, a file or a folder of another user stays, even if its name fits.
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        VLOG_ALWAYS("Removing a copy an interrupted installation left: %@", entry.path().string());
        if (auto p = CheckedPath::from(entry.path().string())) (void)removeItem(*p);
    }
}

// Gets the new copy into place beside the program; the exchange itself waits until the application
// quits.
void OrrowfellSoftwareUpdater::startInstall() {
    if (!transitionFromState(kReadyToInstall, kInstalling)) return;
    userInterface_.informUserThatInstallationIsInProgress();
    // startInstall can run again after the delegate declined or a later check, and a second
    // registration would run the final step twice.
    if (!observingTermination_) {
        observingTermination_ = true;
        environment_.observeApplicationWillTerminate([this, alive = alive_] {
            if (*alive) applicationWillTerminate();
        });
    }
    if (delegate_ && !delegate_->softwareUpdaterShouldAttemptInstallation(*this, expandedApplicationPath_)) {
        // Busy: back to "ready to install", for the user to start by hand.
        manual_ = true;
        VLOG_DEBUG("%@", kBusy);
        if (transitionFromState(kInstalling, kReadyToInstall)) userInterface_.informUserThatInstallationIsAvailable();
        return;
    }
    std::uint64_t generation;
    {
        std::lock_guard lock(lock_);
        generation = activeSubthreadId_;
    }
    startWorker([this, generation, path = expandedApplicationPath_, name = appName()] {
        subthreadPerformInstallation(generation, path, name);
    });
}

// Runs on a worker and leaves the installed program untouched: it tests the expanded folder and
// the place of installation, then moves the new version beside the old under a hidden name.
void OrrowfellSoftwareUpdater::subthreadPerformInstallation(std::uint64_t generation, std::string newApplication,
                                                            std::string name) {
    std::optional<OrrowfellSoftwareUpdaterError> failure;
    std::string temporary;
    try {
        struct stat st {};
        if (newApplication.empty() || ::lstat(newApplication.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            throw UpdaterFailure(1006, "The downloaded file could no longer be found.");
        const std::string& installed = application_.path;
        std::string parent = parentOf(installed);
        // A folder the user may not change belongs to the system's package
        // manager: the updater leaves it to that, instead of raising rights.
        if (::access(parent.c_str(), W_OK) != 0 || ::access(installed.c_str(), W_OK) != 0)
            throw UpdaterFailure(1006, name + " is installed in " + installed +
                                           ", a folder you cannot change: it was probably installed by the system's "
                                           "package manager. Please update it there.");
        // The whole folder is exchanged, so it must be the program's own, not
        // one it shares with other programs.
        std::string folderName = lastPathComponent(installed);
        if (folderName == "bin" || folderName == "sbin" || installed == "/")
            throw UpdaterFailure(1006, name + " is installed in " + installed +
                                           ", a folder it shares with other programs, so it cannot be updated in "
                                           "place. Please install the new version by hand.");
        removeStaleInstallCopies();
        // Placed beside the program because a rename cannot cross file systems and the final step
        // demands the same parent. For "tool" the name is ".tool" and 32 digits, the pattern
        // removeStaleInstallCopies looks for.
        temporary = parent + "/." + folderName + randomHex(16);
        if (exists(temporary))
            throw UpdaterFailure(1006, "The installation could not be performed, because there is an existing file in the way: " + temporary);
        auto source = CheckedPath::from(newApplication);
        auto destination = CheckedPath::from(temporary);
        if (!source || !destination) throw UpdaterFailure(1006, "The downloaded file could no longer be found.");
        FilesResult moved;
        {
            std::lock_guard lock(installCopiesLock_);
            // Noted before the move, so that a later walk through the leftovers passes over this
            // copy.
            currentInstallCopy_ = temporary;
            moved = moveItem(*source, *destination);
        }
        if (!moved.ok()) throw UpdaterFailure(1006, "The new version could not be put in place: " + moved.message);
    } catch (const UpdaterFailure& f) {
        failure = OrrowfellSoftwareUpdaterError{f.code, f.what()};
    } catch (const std::exception& e) {
        failure = OrrowfellSoftwareUpdaterError{1006, e.what()};
    }
    onMainThread([this, generation, failure, temporary] { backgroundInstallationDidFinish(generation, failure, temporary); });
}

// Checks the copy, asks whether the application may quit and asks it to. The state stays
// kInstalling, which tells the final step during the quit that the exchange is wanted.
void OrrowfellSoftwareUpdater::backgroundInstallationDidFinish(std::uint64_t generation,
                                                               std::optional<OrrowfellSoftwareUpdaterError> failure,
                                                               std::string temporaryInstallPath) {
    std::lock_guard lock(lock_);
    if (!isSubthreadCurrent(generation)) {
        // Abandoned: the copy put next to the program is not wanted.
        if (!failure && !temporaryInstallPath.empty())
            if (auto p = CheckedPath::from(temporaryInstallPath)) (void)removeItem(*p);
        return;
    }
    try {
        if (failure) throw UpdaterFailure(failure->code, failure->reason);
        // From here the member names the copy beside the program and no longer the archive; the
        // final step reads it as the incoming folder.
        downloadedFilePath_ = temporaryInstallPath;
        if (downloadedFilePath_.empty() || !exists(downloadedFilePath_))
            throw UpdaterFailure(1006, "The installation could not be completed because an installation error ocurred.");
        auto reply = delegate_ ? delegate_->applicationShouldTerminate() : OrrowfellSoftwareUpdaterDelegate::TerminateReply::terminateNow;
        if (reply == OrrowfellSoftwareUpdaterDelegate::TerminateReply::terminateCancel)
            throw UpdaterFailure(1006, "Unable to quit at this time.");
        if (reply == OrrowfellSoftwareUpdaterDelegate::TerminateReply::terminateLater)
            throw UpdaterFailure(1006, "Updating the app when it cannot be immediately terminated is not yet implemented");
        // If the quit is announced from inside this call, the final step takes lock_ a second time
        // on this thread, which a recursive mutex allows.
        environment_.terminateApplication();
    } catch (const UpdaterFailure& f) {
        // Leaving kInstalling also means that a later quit by the user does not perform the
        // exchange.
        setError({f.code, f.what()});
        showError();
    }
}

void OrrowfellSoftwareUpdater::applicationWillTerminate() { performFinalReplacementOfRunningApp(); }

// Runs while the old program is still in memory and about to quit. Failures are written to the log
// instead of being shown, and the quit goes on.
void OrrowfellSoftwareUpdater::performFinalReplacementOfRunningApp() {
    std::lock_guard lock(lock_);
    if (state() != kInstalling) {
        VLOG_ALWAYS("OrrowfellSoftwareUpdater: The application has indicated the install should not proceed, so it will "
                    "be abandoned. (However, it appears that the application is going to quit anyway.)");
        return;
    }
    const std::string installed = application_.path;
    const std::string incoming = downloadedFilePath_;
    bool exchanged = false;
    try {
        const std::string prefix = "Sorry, an unexpected error prevented the installation from completing. ";
        // If the quit comes before the copy is reported, the member still names the archive in the
        // downloads folder, and this test stops the exchange.
        if (parentOf(incoming) != parentOf(installed)) throw std::runtime_error(prefix + "(Path mismatch at install time.)");
        if (!exists(installed)) throw std::runtime_error(prefix + "(Unable to locate application to be updated.)");
        if (!exists(incoming)) throw std::runtime_error(prefix + "(Unable to locate downloaded update at install time.)");
        // One rename swaps the two folders: either the new program is in
        // place and the old one beside it, or nothing changed.
        if (::renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) != 0)
            throw std::runtime_error(prefix + "(" + std::strerror(errno) + ")");
        // After the exchange incoming names the old program, before it the new copy. The handler
        // below removes it just in the second case.
        exchanged = true;
        // The old program now lies at the temporary place.
        if (auto old = CheckedPath::from(incoming); !old || !trashItem(*old).ok())
            if (auto p = CheckedPath::from(incoming)) (void)removeItem(*p);
        VLOG_ALWAYS("%@ was successfully updated to version %@. The application will now restart.", appName(),
                    latestVersionString_);
        // The installed path now leads to the new version, which must have its executable under
        // the same name. The argument makes it report the update when it starts.
        std::vector<std::string> argv{installed + "/" + application_.executable, kDisplayResultsArgument};
        // The new process cannot know whether the old one was in front, so it is told.
        if (environment_.isActiveApplication()) argv.push_back(kActivateArgument);
        VLOG_ALWAYS("launching new version: %@ %@", argv[0], argv.size() > 2 ? std::string(argv[1]) + " " + argv[2] : argv[1]);
        // A failed start does not undo the exchange: the new version stays in place.
        if (!launchDetached(argv)) VLOG_ALWAYS("The new version could not be started: %@", argv[0]);
        else VLOG_ALWAYS("launched new version... now the old version will exit");
        // Reached after a successful exchange, when archive and expansions are no longer needed;
        // an exception leaves them where they are.
        std::string downloads = updateDownloadsFolder();
        if (!downloads.empty())
            if (auto p = CheckedPath::from(downloads)) (void)removeItem(*p);
    } catch (const std::exception& e) {
        VLOG_ALWAYS("An unexpected error occurred in the final stage of installing an update. The update may not have "
                    "been installed correctly. The error was: %@",
                    e.what());
        // The leading dot marks a temporary copy. Without this test a path that still names the
        // archive would be removed as well.
        if (!exchanged && lastPathComponent(incoming).rfind('.', 0) == 0 && exists(incoming)) {
            VLOG_ALWAYS("Removing temp file: %@", incoming);
            if (auto p = CheckedPath::from(incoming); p && !trashItem(*p).ok()) (void)removeItem(*p);
        }
    }
}

// Counterpart of the restart in performFinalReplacementOfRunningApp: the new version finds the
// arguments put there by the old one.
void OrrowfellSoftwareUpdater::informUserOfUpdateResultsIfNecessary() {
    // Run by the constructor: once per updater, and the process has one.
    auto arguments = environment_.launchArguments();
    auto has = [&](const char* a) { return std::find(arguments.begin(), arguments.end(), a) != arguments.end(); };
    if (!has(kDisplayResultsArgument)) return;
    userInterface_.showUpdateResults(appName() + " has been updated.",
                                     "The update completed successfully. You are now using " + appName() + " " +
                                         currentVersionString() + ".");
    // Counts together with the results argument; on its own it does nothing, because the method
    // has already returned.
    if (has(kActivateArgument)) {
        VLOG_DEBUG("Attempting to activate application.");
        environment_.activateApplication();
    }
}
