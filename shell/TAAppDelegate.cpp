/*
 * Carries the application from launch to quit and answers the main menu's actions.
 * applicationWillFinishLaunching() prepares settings, favourites and Bonjour;
 * applicationDidFinishLaunching() then opens the arguments and sees that a window appears. URLs,
 * shortcut files and favourites meet in openShortcut(), which uses a live connection or a
 * connection window. An event filter on the main windows notices when the last one goes, and
 * mainWindowClosed() decides between quitting and a new connection window. terminating_ and
 * quitting_ keep that decision still while a quit is being asked for or carried out.
 */
#include "shell/TAAppDelegate.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include "foundation/QSFileManager.h"
#include "interface-kit/QSHTMLDocumentWindowController.h"
#include "interface-kit/QSSheet.h"
#include "foundation/Tessel.h"
#include "platform/files/MacMetadataStore.h"
#include "platform/files/PathNames.h"
#include "platform/files/SpecialFolders.h"
#include "browser/TAResumeDownloadWindowController.h"
#include "tasks/TAReceiveTransferTask.h"
#include "protocol/TAPartialFile.h"
#include "protocol/TAServerFileManager.h"
#include "session/TAAgentArchives.h"
#include "session/TAConnection.h"
#include "session/TAConnectionManager.h"
#include "session/TAShortcut.h"
#include "interface-kit/QSBonjourBrowserController.h"
#include "session/TAObservableList.h"
#include "session/TamoConnectionInfoBroker.h"
#include "shell/TAConnectionWindowController.h"
#include "shell/FavoritesWindowController.h"
#include "shell/TAFavorites.h"
#include "windows/TAStupidPartialFileWindowController.h"
#include "shell/TroubleshootingReport.h"

#include "foundation/QSNotificationCenter.h"
#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalLogger.h"
#include "interface-kit/QSResponderChain.h"
#include "shell/TAApplicationServices.h"
#include "shell/TAConfirmQuitDialogController.h"
#include "shell/TAMainMenu.h"
#include "shell/TATransfersWindowController.h"
#include "windows/TAPrefs.h"
#include "windows/TAWindowManager.h"

namespace {
// The defaults a fresh user starts with.
PlistDictionary defaultDefaults() {
    // The version number is among these values so that a user with nothing stored reads the
    // current one, and checkPrefsVersion() doesn't take a first launch for outdated preferences.
    return {
        {TAAppDelegate::kPrefsVersionKey, PlistValue(std::int64_t(TAAppDelegate::kPrefsVersion))},
        {TAConnectionWindowController::kUseKeychainKey, PlistValue(true)},
        {TAConnectionWindowController::kStartWithLastUsedKey, PlistValue(false)},
        {"usePublicKeyEncryptionWheneverPossible", PlistValue(true)},
    };
}

#ifndef NDEBUG
// "host=", "user=", "password=" lines of a file only its owner can read.
std::map<std::string, std::string> readPrivateConfiguration(const std::string& path) {
    std::map<std::string, std::string> values;
    struct stat st {};
    // A missing file isn't an error: the map stays empty and the caller uses its fallbacks.
    if (::stat(path.c_str(), &st) != 0) return values;
    // The file must belong to this user and give no right to group or others. Mode 0600 passes;
    // 0640 leaves 040 after the mask and the file is ignored.
    if (st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
        VLOG_ALWAYS("Tamo ignores %@: other users can read it or it is not yours.", path);
        return values;
    }
    std::ifstream in(path);
    // Splits at the first equals sign, so "password=a=b" gives the value "a=b". Lines without the
    // sign are skipped, nothing is trimmed, and a repeated key keeps its last value.
    for (std::string line; std::getline(in, line);)
        if (auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    return values;
}
#endif
}  // namespace

TAAppDelegate::TAAppDelegate(TAApplicationServices& services, QObject* parent) : QObject(parent), services_(services) {
    // The delegate is registered in two places, the responder chain and the services, and the
    // destructor takes it out of both.
    QSResponderChain::setApplicationDelegate(this);
    services_.setApplicationDelegate(this);
}

TAAppDelegate::~TAAppDelegate() {
    // The installer holds a bare this, so it must be replaced before the delegate goes. The two
    // registrations below are cleared only if they still name this object, so a successor isn't
    // removed.
    if (menusInstalled_) QSWindowController::setApplicationMenuInstaller({});
    if (QSResponderChain::applicationDelegate() == this) QSResponderChain::setApplicationDelegate(nullptr);
    if (services_.applicationDelegate() == this) services_.setApplicationDelegate(nullptr);
}

// ---- Main windows and their menus ----

void TAAppDelegate::installApplicationMenus() {
    // Also read at the end of applicationDidFinishLaunching(): without installed menus no window
    // is forced up there.
    menusInstalled_ = true;
    QSWindowController::setApplicationMenuInstaller([this](QWidget* window) {
        TAMainMenu::installInWindow(window, services_.sharedFavorites());
        // Each window that gets the menu is watched as well; this filter is what makes
        // eventFilter() see its closing.
        window->installEventFilter(this);
    });
}

bool TAAppDelegate::aMainWindowIsOpen() {
    // A main window is any visible top-level window that carries the main menu. Sheets and panels
    // without it don't count and can't keep the application from asking to quit.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (TAMainMenu::ofWindow(window) && window->isVisible()) return true;
    return false;
}

bool TAAppDelegate::eventFilter(QObject* watched, QEvent* event) {
    // A main window hides once its closing went through.
    if (event->type() == QEvent::Hide && !event->spontaneous())
        if (auto* window = qobject_cast<QWidget*>(watched); window && window->isWindow()) {
            // Found out now and carried in the lambda, because the controller may be gone when the
            // timer fires.
            const bool connectionWindow =
                qobject_cast<TAConnectionWindowController*>(QSResponderChain::windowControllerOf(window)) != nullptr;
            // The delay lets a window that replaces this one appear first. With this as context,
            // the call is dropped if the delegate is destroyed in the meantime.
            QTimer::singleShot(kNoMainWindowCheckDelayMs, this,
                               [this, connectionWindow] { mainWindowClosed(connectionWindow); });
        }
    // The filter only watches; the event goes on to the window as usual.
    return QObject::eventFilter(watched, event);
}

// Called a moment after a main window hides, and acts only if no other is open. Closing the last
// connection window with no connections asks to quit; closing any other last window brings up a
// connection window.
void TAAppDelegate::mainWindowClosed(bool wasConnectionWindow) {
    if (terminating_ || quitting_ || aMainWindowIsOpen()) return;
    if (wasConnectionWindow) {
        // A connection window closes as its connection opens: the
        // connection's own window is still to come. Only when none comes is
        // the connection window shown again.
        if (!TAConnectionManager::sharedManager().connections().empty()) {
            // Checks the same conditions again when the timer fires, as the connection's window
            // may have opened or a quit may have begun while it ran.
            QTimer::singleShot(kNewConnectionWindowsDelayMs, this, [this] {
                if (!terminating_ && !quitting_ && !aMainWindowIsOpen()) newConnectionWindow();
            });
            return;
        }
        // The one window the user could work in went away: a quit request.
        terminate();
        // terminate() returns here when the user cancelled as well as when quitting was agreed.
        // Only the cancelled case goes on, so that the user isn't left without a window.
        if (quitting_ || aMainWindowIsOpen()) return;
    }
    newConnectionWindow();
}

// ---- Start-up ----

void TAAppDelegate::applicationWillFinishLaunching() {
    auto& defaults = QSUserDefaults::standardUserDefaults();
    defaults.registerDefaults(defaultDefaults());
    const auto legacy = defaults.persistentDomainForName(kLegacyDefaultsDomain);
    // The old settings are copied only into an empty store. They therefore never overwrite newer
    // ones, and once something is stored the copy isn't made again.
    if (legacy && !legacy->empty() && defaults.persistentDomain().empty()) {
        VLOG_ALWAYS("Tamo has detected obsolete preferences from a previous version. These preferences will now be "
                    "upgraded.");
        for (const auto& [key, value] : *legacy) defaults.setObject(value, key);
    }
    // Both counts are only read here. applicationDidFinishLaunching() raises them, so the logged
    // numbers leave the present launch out.
    const auto launches = defaults.integerForKey("totalNumberOfTimesLaunched");
    std::int64_t thisVersion = 0;
    if (auto counts = defaults.dictionaryForKey("numberOfTimesEachVersionHasBeenLaunched"))
        if (auto it = counts->find(QApplication::applicationVersion().toStdString()); it != counts->end())
            thisVersion = it->second.integerValue().value_or(0);
    VLOG_DEBUG("Tamo will finish launching (%d this version,  %d all time)", thisVersion, launches);
    services_.favorites().upgradeLegacyFavorites(TAPrefs::favoritesPath());
    // An observable list of host names that the broker shares. The lambda below rebuilds it whole
    // from the browser's services on each change, so no single insertion or removal has to be
    // matched.
    bonjourHosts_ = std::make_shared<TAObservableArray<std::string>>();
    bonjourBrowser_ = new QSBonjourBrowserController(services_.makeServiceBrowser(), this);
    auto* model = bonjourBrowser_->servicesModel();
    const auto follow = [this] {
        std::vector<std::string> names;
        for (const auto& service : bonjourBrowser_->services()) names.push_back(service.name);
        bonjourHosts_->setValues(std::move(names));
    };
    connect(model, &QAbstractItemModel::rowsInserted, this, follow);
    connect(model, &QAbstractItemModel::rowsRemoved, this, follow);
    connect(model, &QAbstractItemModel::modelReset, this, follow);
    // Services already in the browser cause no signal, so the list is filled once by hand.
    follow();
    // The broker lives for the process: it shares the list with the services object.
    TamoConnectionInfoBroker::installSources(bonjourHosts_, services_.sharedFavorites());
    // The sources above are installed before the shared broker is asked for here; keep that order.
    TamoConnectionInfoBroker::sharedBroker();
}

// Second half of the start-up. Its steps depend on their order: the arguments come first, then the
// windows asked for by settings, and only then the delayed checks whether any window has to be
// shown.
void TAAppDelegate::applicationDidFinishLaunching(const QStringList& arguments) {
    VLOG_DEBUG("Tamo did finish launching.");
    auto& defaults = QSUserDefaults::standardUserDefaults();
    const std::string version = QApplication::applicationVersion().toStdString();
    defaults.setInteger(defaults.integerForKey("totalNumberOfTimesLaunched") + 1, "totalNumberOfTimesLaunched");
    PlistDictionary counts = defaults.dictionaryForKey("numberOfTimesEachVersionHasBeenLaunched").value_or(PlistDictionary{});
    // A version not yet in the dictionary counts as 0, so its first launch stores 1. The other
    // versions' counts are kept, because the whole dictionary is read, changed and written back.
    const std::int64_t previous = counts.count(version) ? counts[version].integerValue().value_or(0) : 0;
    counts[version] = PlistValue(previous + 1);
    defaults.setObject(PlistValue(std::move(counts)), "numberOfTimesEachVersionHasBeenLaunched");

    // installToolLocally() waits for tar on this thread, so it is put off for a second and the
    // launch isn't held up by it.
    QTimer::singleShot(1000, this, [] { installToolLocally(); });

    if (TAConnection::debugServerMode()) {
        // No built-in host or password: a debug build reads them from a test
        // configuration of the user's own; a release build has none.
#ifndef NDEBUG
        const auto config = readPrivateConfiguration(QSUserDefaults::configurationFolder() + "/" +
                                                     kDebugServerConfigurationFile);
        auto dialog = TAConnectionWindowController::controller(services_);
        dialog->showWindow();
        dialog->fillFieldsForExternalObject(config.count("host") ? config.at("host") : TAConnectionManager::kDebugHostname,
                                            config.count("user") ? std::optional(config.at("user")) : std::nullopt,
                                            config.count("password") ? std::optional(config.at("password")) : std::nullopt,
                                            {}, false);
        // Connects only when the fields are complete enough. The timer holds a weak pointer, so a
        // dialog closed within the 400 milliseconds is neither kept alive nor used.
        if (dialog->isPopulated())
            QTimer::singleShot(400, dialog.get(), [d = std::weak_ptr(dialog)] {
                if (auto dialog = d.lock()) dialog->doConnect();
            });
#endif
    }

    // The launch's own arguments must go through before the flag below is set, because
    // openArguments() warns of passwords only while it is off.
    openArguments(arguments);
    handedOverByBus_ = true;  // from now on arguments come from second launches, over the bus
    if (defaults.boolForKey(kDebugShowPrefsAtStartupKey)) doShowPreferences();
    if (defaults.boolForKey(kDebugConnectAtStartupKey))
        openURL(defaults.stringForKey(kDebugConnectAtStartupURLKey).value_or("tamo://localhost"));
    // When the preferences have just been reset, the sheet saying so is already up and the usual
    // start-up windows are left out.
    if (checkPrefsVersion()) {
        // Documents and URLs opened just before may not have made their windows yet.
        QTimer::singleShot(100, this, [this] { showStartupWindows(); });
    }
    // Whatever the launch opened, the user gets a window with the menus.
    if (menusInstalled_)
        QTimer::singleShot(kNoMainWindowCheckDelayMs, this, [this] {
            if (!quitting_ && !aMainWindowIsOpen()) newConnectionWindow();
        });
}

// Takes the arguments one by one: "--url" with the address after it, a tamo: address, a file:
// address, or a plain path. Any other argument that begins with a dash is ignored, so a file named
// "-x" has to be given as "./-x".
void TAAppDelegate::openArguments(const QStringList& arguments) {
    // Other users see a program's command line; a password belongs in the
    // bus call (GetURL, or Open from a second launch), which they cannot read.
    const auto warnOfPassword = [](const std::string& url) {
        if (auto shortcut = TAShortcut::shortcutFromURL(url); shortcut && shortcut->password())
            VLOG_ALWAYS("A URL with a password was given to Tamo; other users may have read it. Pass such URLs with "
                        "the D-Bus call GetURL instead.");
    };
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == "--url") {
            if (i + 1 >= arguments.size()) break;  // nothing after it
            const std::string url = arguments[++i].toStdString();
            std::string reason;
            // Parsed here only to test it and to log the reason. openURL() parses the text again
            // later. The address has already been consumed, so after a bad one the loop goes on
            // with the next argument.
            if (!TAShortcut::shortcutFromURL(url, &reason)) {
                VLOG_ALWAYS("Tamo can't make a URL from the supplied command line argument, so it will be ignored: %@",
                            reason);
                continue;
            }
            if (!handedOverByBus_) warnOfPassword(url);
            // The URL is opened from the event loop after 50 milliseconds, with its own copy of
            // the text. showStartupWindows() waits 100, so it normally finds the window made here.
            QTimer::singleShot(50, this, [this, url] { openURL(url); });
        } else if (argument.startsWith("tamo:", Qt::CaseInsensitive)) {
            const std::string url = argument.toStdString();
            if (!handedOverByBus_) warnOfPassword(url);
            QTimer::singleShot(50, this, [this, url] { openURL(url); });
        } else if (argument.startsWith("file:", Qt::CaseInsensitive)) {
            applicationOpenFile(QUrl(argument).toLocalFile().toStdString());
        } else if (!argument.startsWith("-")) {
            applicationOpenFile(argument.toStdString());
        }
    }
}

// Makes relative paths absolute against the given folder, so that they still name the same files
// in a process with another working folder. With folder "/home/u/docs", "../a.txt" becomes
// "/home/u/a.txt". Options and addresses pass unchanged.
QStringList TAAppDelegate::argumentsWithAbsolutePaths(const QStringList& arguments, const QString& folder) {
    QStringList out;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        out << argument;
        if (argument == "--url") {
            // The value after "--url" is copied along with it, or the next turn of the loop could
            // take it for a relative path.
            if (i + 1 < arguments.size()) out << arguments[++i];
        } else if (!argument.startsWith("tamo:", Qt::CaseInsensitive) && !argument.startsWith("file:", Qt::CaseInsensitive) &&
                   !argument.startsWith("-") && QDir::isRelativePath(argument)) {
            out.back() = QDir::cleanPath(QDir(folder).absoluteFilePath(argument));
        }
    }
    return out;
}

// Returns true if the stored preferences fit this version and start-up can go on as usual. Older
// ones are wiped, with a sheet to tell the user, and the result is false.
bool TAAppDelegate::checkPrefsVersion() {
    auto& defaults = QSUserDefaults::standardUserDefaults();
    if (defaults.integerForKey(kPrefsVersionKey) < kPrefsVersion) {
        auto sheet = QSSheet::infoSheet();
        sheet->window()->setWindowTitle(tr("Update Preferences"));
        sheet->setHeading(tr("The Tamo preferences stored on disk are from an older version, and are not compatible "
                             "with this version of Tamo.")
                              .toStdString());
        sheet->setBody(tr("The preferences have been updated to the latest version, and all settings have been "
                          "restored to their default values. (Normally, this is only necessary when using "
                          "pre-release test versions of the software.)\n")
                           .toStdString());
        sheet->showSheet();
        for (const auto& [key, value] : defaults.persistentDomain()) defaults.removeObjectForKey(key);
        // Written after the removal, which would otherwise take it away with the rest. The next
        // launch then finds the current number and doesn't reset again.
        defaults.setInteger(kPrefsVersion, kPrefsVersionKey);
        return false;
    }
    // Stores the number even when it came from the registered default. Otherwise a later version
    // with a higher number would read its own default and not notice that these preferences are
    // older.
    defaults.setInteger(kPrefsVersion, kPrefsVersionKey);
    return true;
}

// Shows a connection window if the launch has opened nothing else, and offers the Read Me to a
// user who hasn't been asked before.
void TAAppDelegate::showStartupWindows() {
    if (TAConnection::debugServerMode()) return;
    // Any window open means something was opened.
    for (const auto& controller : services_.windowManager().allWindowControllers())
        if (controller->isWindowLoaded() && controller->window()->isVisible()) return;
    QWidget* dialogWindow = newConnectionWindow();
    auto& defaults = QSUserDefaults::standardUserDefaults();
    if (defaults.boolForKey(kHasSeenReadMeKey)) return;
    auto sheet = QSSheet::confirmationSheet();
    sheet->setHostWindow(dialogWindow);
    sheet->window()->setWindowTitle(tr("View the Read Me?"));
    sheet->setHeading(tr("Would you like to view the Read Me file?").toStdString());
    sheet->setBody(tr("Tamo doesn't think that it has ever displayed its Read Me file. If you are new to Tamo, you may "
                      "want to look it over, to get a brief introduction to the program. Would you like to read it "
                      "now?\n\n(You can view the Read Me at any time by using the Help menu.)")
                       .toStdString());
    sheet->setOkButtonTitle(tr(" Read Now ").toStdString());
    sheet->setCancelButtonTitle(tr(" Don't Read ").toStdString());
    sheet->setTarget(this);
    sheet->setAction("showReadMeSheetDismissed");
    sheet->showSheet();
    // Set as soon as the question is shown, whatever the answer, so it is asked once.
    defaults.setBool(true, kHasSeenReadMeKey);
}

// A call from anything but a sheet, or with any answer but OK, does nothing.
void TAAppDelegate::showReadMeSheetDismissed(QObject* sender) {
    if (auto* sheet = qobject_cast<QSSheet*>(sender); sheet && sheet->returnCode() == QSSheet::kReturnOk) doShowReadMe();
}

// Brings back a connection window that hasn't been used yet instead of stacking up empty ones, and
// makes a new one only if there is none. The window is returned so that showStartupWindows() can
// hang its sheet on it.
QWidget* TAAppDelegate::newConnectionWindow() {
    for (const auto& c : services_.windowManager().windowControllersOfClassNamed("TAConnectionWindowController"))
        if (auto dialog = std::dynamic_pointer_cast<TAConnectionWindowController>(c); dialog && !dialog->used()) {
            dialog->showWindow();
            return dialog->window();
        }
    auto dialog = TAConnectionWindowController::controller(services_);
    dialog->showWindow();
    return dialog->window();
}

// ---- Opening documents, URLs and shortcuts ----

bool TAAppDelegate::applicationOpenFile(const std::string& path) {
    // Tries the kinds of file in a fixed order: shortcut, partial file that can be resumed, other
    // partial file, then a folder marked as a partial application. The result is false only if the
    // file couldn't be opened as any of them.
    std::error_code error;
    const std::string extension = std::filesystem::path(path).extension().string();
    tamo::files::FinderInfo finderInfo{};
    // A shortcut is known by its Finder type code or by its extension; one is enough. The code is
    // a big-endian 32-bit number and is compared only if the Finder info could be read.
    const bool shortcutType = tamo::files::readFinderInfo(path, finderInfo).ok() &&
                              tamo::files::readBE32(finderInfo.data() + tamo::files::kFinderInfoTypeOffset) == TAShortcutMacType;
    if (shortcutType || QString::fromStdString(extension).compare(QString(".") + TAShortcutFilenameExtension,
                                                                  Qt::CaseInsensitive) == 0)
        return openShortcutFile(path);
    // A partial file opens in the window that resumes its download. Its
    // Resume without a connection to its host opens the connection window,
    // filled and locked, with the download to start.
    using Request = TAResumeDownloadWindowController::ConnectionRequest;
    // Captures the services and not this, because the resume window may call it long after the
    // present call has returned.
    const auto openConnection = [&services = services_](const Request& request) {
        auto window = TAConnectionWindowController::controller(services);
        window->fillFieldsForExternalObject(request.hostname, request.username, request.password,
                                            std::vector<std::shared_ptr<TATask>>{request.task}, true);
        window->showWindow();
        // With a password the connection starts without waiting for the user; otherwise the filled
        // window stays open for one to be typed.
        if (request.password) window->connectIfPossibleWithGUIContents();
    };
    // Must come before the next test: a partial file that the resume window accepts would
    // otherwise only get the information window.
    if (taOpenPartialFileDocument(path, openConnection)) return true;
    if (TAPartialFile::withFileOnDisk(path)) {
        showPartialFileInfoForPath(path);
        return true;
    }
    if (std::filesystem::is_directory(path, error)) {
        QFile info(QString::fromStdString(path + "/Contents/PkgInfo"));
        // The content has to match exactly, so even a trailing line break makes the folder an
        // unsupported file.
        if (info.open(QIODevice::ReadOnly) && info.readAll() == "APPLTApp") {
            showPartialFileInfoForPath(path);
            return true;
        }
    }
    auto sheet = QSSheet::infoSheet();
    sheet->setHeading(tr("Unable to Open \"%@\"").toStdString(), std::filesystem::path(path).filename().string());
    sheet->setBody(tr("Tamo was unable to open the following file, because it is not a supported file type:\n\n%@")
                       .toStdString(),
                   path);
    sheet->window()->setWindowTitle(tr("Unable to Open File"));
    sheet->showSheet();
    return false;
}

namespace {

// The items a shortcut would transfer, one a line.
std::string listedPaths(const std::vector<std::string>& paths) {
    std::string list;
    for (const auto& p : paths) list += "    " + p + "\n";
    return list;
}

}  // namespace

// Opens a plain shortcut at once, but asks first if the file wants to transfer items. True means
// that the file was read, even while the question is still open; false means that the error sheet
// was shown.
bool TAAppDelegate::openShortcutFile(const std::string& path) {
    QSError error;
    if (auto shortcut = TAShortcut::fromFile(path, &error)) {
        // A missing list and an empty one are treated alike: neither is a transfer.
        const auto uploads = shortcut->localUploadPaths().value_or(std::vector<std::string>{});
        const auto downloads = shortcut->remoteDownloadPaths().value_or(std::vector<std::string>{});
        if (uploads.empty() && downloads.empty()) {
            openShortcut(shortcut);
            return true;
        }
        // Builds the name shown in the sheet. Host "server" with port 2222 and user "admin" gives
        // "admin@server:2222"; port 22 or 0 is left out, which gives "admin@server".
        std::string remote = shortcut->bonjourNameOrHostname();
        if (auto port = shortcut->port(); port && *port != 0 && *port != 22) remote += ":" + std::to_string(*port);
        if (auto user = shortcut->username(); user && !user->empty()) remote = *user + "@" + remote;
        const std::string file = std::filesystem::path(path).filename().string();
        auto sheet = QSSheet::sheet();
        sheet->removeAuxButton();
        sheet->setIdentifier(std::string("confirm shortcut transfer"));
        sheet->window()->setWindowTitle(tr("Shortcut Transfer"));
        if (!uploads.empty()) {
            sheet->setHeading(tr("Upload files to \"%@\"?").toStdString(), remote);
            sheet->setBody(tr("The shortcut file \"%@\" asks Tamo to connect to %@ and upload these items from this "
                              "computer:\n\n%@\ninto the folder \"%@\" on the remote computer.\n\nContinue only if you "
                              "know where this shortcut file came from.")
                               .toStdString(),
                           file, remote, listedPaths(uploads),
                           shortcut->remoteUploadDestination().value_or(tr("your home folder").toStdString()));
        } else {
            // Without a destination of its own the shortcut shows the preferred download folder.
            // The create flag is false because the sheet only names the folder.
            const std::string destination = shortcut->localDownloadDestination().value_or(
                TAPrefs::getPreferredDownloadPathWithCreateFlag(false).value_or(tr("your download folder").toStdString()));
            sheet->setHeading(tr("Download files from \"%@\"?").toStdString(), remote);
            sheet->setBody(tr("The shortcut file \"%@\" asks Tamo to connect to %@ and download these items from the "
                              "remote computer:\n\n%@\ninto the folder \"%@\" on this computer.\n\nContinue only if you "
                              "know where this shortcut file came from.")
                               .toStdString(),
                           file, remote, listedPaths(downloads), destination);
        }
        sheet->setOkButtonTitle(tr("Continue").toStdString());
        sheet->setCancelButtonTitle(tr("Cancel").toStdString());
        sheet->setTarget(this);
        sheet->setAction("shortcutTransferSheetDidEnd");
        // Keeps the shortcut under its sheet until the answer comes. It is stored before the sheet
        // is shown, so shortcutTransferSheetDidEnd() can find it however soon it is called.
        shortcutsAwaitingConfirmation_[sheet.get()] = shortcut;
        sheet->showSheet();
        return true;
    }
    auto sheet = QSSheet::infoSheet();
    sheet->setIdentifier(std::string("error opening shortcut file"));
    sheet->setHeading(tr("Unable to open shortcut").toStdString());
    sheet->setBody(tr("Tamo was unable to open the shortcut file: '%@'.\n\nThe file may not be valid.\n").toStdString(),
                   path);
    sheet->showSheet();
    return false;
}

void TAAppDelegate::shortcutTransferSheetDidEnd(QObject* sender) {
    // The entry is taken out whatever the answer was, so a cancelled shortcut doesn't stay in the
    // map.
    auto node = shortcutsAwaitingConfirmation_.extract(sender);
    auto* sheet = qobject_cast<QSSheet*>(sender);
    if (node && sheet && sheet->returnCode() == QSSheet::kReturnOk) openShortcut(node.mapped());
}

// The common end of the ways to open a connection. A matching connection that is up performs the
// shortcut itself, unless the shortcut demands a new one; in the other cases a connection window
// is filled and connects if its contents allow it. A null shortcut is ignored.
void TAAppDelegate::openShortcut(const std::shared_ptr<TAShortcut>& shortcut) {
    if (!shortcut) return;
    auto connection = TAConnectionManager::sharedManager().connectionMatchingShortcut(*shortcut);
    if (connection && connection->isConnected() && !shortcut->forceNewConnection()) {
        connection->performShortcut(shortcut);
        return;
    }
    TAConnectionWindowController::controllerWithShortcut(services_, shortcut)->connectIfPossibleWithGUIContents();
}

void TAAppDelegate::openURL(const std::string& url) {
    auto shortcut = TAShortcut::shortcutFromURL(url);
    if (!shortcut) {
        Tessel::modalInform(tr("Tamo cannot make a connection from this address.").toStdString());
        return;
    }
    openShortcut(shortcut);
}

void TAAppDelegate::showPartialFileInfoForPath(const std::string& path) {
    std::error_code error;
    // Checked before a window is made, so a path that has vanished gives a beep and a log line
    // instead of an empty window.
    if (!std::filesystem::exists(path, error)) {
        QApplication::beep();
        VLOG_ALWAYS("Tamo is declining to open nonexistent file '%@'", path);
        return;
    }
    // The path identifies the window, so a second request for the same file brings the open one
    // forward.
    auto existing = services_.windowManager().windowControllerOfClassNamed("TAStupidPartialFileWindowController",
                                                                           QString::fromStdString(path));
    if (existing) {
        existing->showWindow();
        return;
    }
    TAStupidPartialFileWindowController::controllerWithPath(path)->showWindow();
}

// The sender carries the uuid of a favourite, not the favourite itself. One that has been removed
// in the meantime matches nothing and the call has no effect. A copy is opened, so the stored
// favourite stays as it is.
void TAAppDelegate::openShortcutFromSendersRepresentedObject(QObject* sender) {
    if (!sender) return;
    const QString uuid = sender->property("representedObject").toString();
    for (const auto& favorite : services_.favorites().values())
        if (QString::fromStdString(favorite->uuid()) == uuid) return openShortcut(favorite->copy());
}

void TAAppDelegate::doManageFavorites(QObject*) { services_.favoritesWindow()->showWindow(); }

void TAAppDelegate::addFavorite(std::shared_ptr<TAShortcut> shortcut) {
    if (!shortcut) return;
    // Removes the password from the very object passed in, before it joins the list. A caller that
    // still needs the password must hand over a copy.
    shortcut->setPassword(std::nullopt);
    services_.favorites().addFavorite(shortcut);
}

// ---- Feedback ----

void TAAppDelegate::doBugReport(QObject*) {
    // The sheet made below carries this identifier, so asking for feedback twice brings the open
    // question forward.
    if (auto open = services_.windowManager().windowControllerWithIdentifier(kBugReportIdentifier)) {
        open->showWindow();
        return;
    }
    auto sheet = QSSheet::confirmationSheet();
    sheet->window()->setWindowTitle(tr("Send Tamo Feedback"));
    sheet->setHeading(tr("Include system information with your feedback?").toStdString());
    sheet->setBody(tr("Tamo will create an email message in your default email program. Tamo can automatically "
                      "include information about your system with your email. (You will get a chance to review "
                      "it before sending).\n\nEven if you've sent it to us previously, we always prefer to have this "
                      "information. However, it is optional for those users who do not wish to include it.")
                       .toStdString());
    sheet->setIdentifier(std::string(kBugReportIdentifier));
    sheet->setCancelButtonTitle(tr(" Don't Include ").toStdString());
    sheet->setOkButtonTitle(tr("Include").toStdString());
    sheet->setTarget(this);
    sheet->setAction("finishBugReport");
    sheet->showSheet();
}

QString TAAppDelegate::feedbackMailAddress(bool includeReport) {
    const std::string address =
        QSUserDefaults::standardUserDefaults().stringForKey(kSupportEmailAddressKey).value_or("");
    QUrl url("mailto:" + QString::fromStdString(address));
    QUrlQuery query;
    const QString version = QApplication::applicationVersion();
    query.addQueryItem("subject", tr("Tamo Feedback (version %1 build %2)").arg(version, version));
    if (includeReport) query.addQueryItem("body", QString::fromStdString(TroubleshootingReport::generateReport()));
    url.setQuery(query);
    // Full encoding is needed because the report can hold spaces, line breaks and other characters
    // that can't stand bare in an address.
    return url.toString(QUrl::FullyEncoded);
}

// Both buttons lead to a mail; the answer only decides whether the report is in it. A sender that
// isn't a sheet counts as no report.
void TAAppDelegate::finishBugReport(QObject* sender) {
    auto* sheet = qobject_cast<QSSheet*>(sender);
    const bool include = sheet && sheet->returnCode() == QSSheet::kReturnOk;
    QDesktopServices::openUrl(QUrl(feedbackMailAddress(include)));
}

// ---- The local agent ----

int TAAppDelegate::installToolLocally() {
    // Unpacks the agent archive for this machine into the user's home folder, unless the installed
    // checksum is already the wanted one. The result is -5 without a fitting archive and 0 when
    // nothing had to be done.
    const auto start = std::chrono::steady_clock::now();
    utsname machine{};
    ::uname(&machine);
    const auto archives = TAAgentArchives::applicationArchives();
    const auto name = TAAgentArchives::archiveNameForSystem(machine.sysname, machine.machine);
    const auto archive = name ? archives.pathForResource(*name, TAAgentArchives::kArchiveType) : std::nullopt;
    if (!archive) {
        VLOG_DEBUG("Cannot find tool inside Tamo.app package... install skipped (this is a bug)");
        return -5;
    }
    const std::string home = tamo::files::homeFolder();
    const auto wanted = archives.checksumForArchive(*name);
    std::ifstream installedFile(home + "/Library/Application Support/Tamo/2.7/TamoTool.md5");
    std::string installed;
    // Reads the first word of the checksum file. If the file is missing the text stays empty,
    // which doesn't equal a real checksum, so the tool is installed.
    installedFile >> installed;
    if (wanted && installed == *wanted) {
        VLOG_DEBUG("Tool already installed, skipping local installation");
        return 0;
    }
    VLOG_DEBUG("Installing tool");
    QProcess tar;
    // An empty environment: tar gets none of this process's variables.
    tar.setProcessEnvironment(QProcessEnvironment());
    // tar unpacks relative to its working folder, so this line decides where the files go.
    tar.setWorkingDirectory(QString::fromStdString(home));
    tar.start("/usr/bin/tar", {"-jxf", QString::fromStdString(*archive)});
    // No time limit: the calling thread stands still until tar has ended.
    tar.waitForFinished(-1);
    VLOG_DEBUG("-installToolLocally took %.3f sec.",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return tar.exitStatus() == QProcess::NormalExit ? tar.exitCode() : -1;
}

// ---- Help ----

// Outside any namespace, as Qt's resource initialiser must be.
static void initHelpPages() { Q_INIT_RESOURCE(help); }

int TAAppDelegate::showHelpPage(const std::string& page, const std::optional<std::string>& anchor) {
    return showLocalPage(page, anchor, tr("Tamo Help"));
}

// Shows a page from the built-in help resource in a window of its own, or brings that window
// forward. Returns 0 when shown and -43 when there is no such page.
int TAAppDelegate::showLocalPage(const std::string& page, const std::optional<std::string>& anchor, const QString& title) {
    initHelpPages();
    QUrl url(QString::fromStdString("qrc:/help/" + page));
    // The same resource has two spellings: ":/help/" for QFile and "qrc:/help/" for a URL. Both
    // must name the same page.
    if (!QFile::exists(":/help/" + QString::fromStdString(page))) {
        VLOG_DEBUG("Help display failed: %@", std::string("no such help page: ") + page);
        return -43;
    }
    // The anchor becomes part of the URL, and the URL is what an open window is looked up by, so
    // it has to be added before the search.
    if (anchor) url.setFragment(QString::fromStdString(*anchor));
    auto& manager = OrrowfellWindowManager::sharedManager();
    auto existing = std::dynamic_pointer_cast<QSHTMLDocumentWindowController>(
        manager.windowControllerOfClassNamed("QSHTMLDocumentWindowController", url));
    if (!existing) {
        existing = QSWindowController::controller<QSHTMLDocumentWindowController>();
        // Records the URL on the new window, so the search above can find it the next time.
        existing->setRepresentedObject(url);
        existing->setUrl(url);
        existing->window()->setWindowTitle(title);
    }
    existing->showWindow();
    return 0;
}

void TAAppDelegate::doShowReadMe(QObject*) { showHelpPage("index.html"); }

void TAAppDelegate::doShowReleaseNotes(QObject*) {
    if (showLocalPage("ReleaseNotes.html", std::nullopt, tr("Release Notes")) != 0) QApplication::beep();
}

// Turns a menu action into the web address stored under its setting. An unknown action or an
// unusable setting gives an empty URL, which hides the menu item in validateUserInterfaceItem()
// and makes the doVisit methods beep.
QUrl TAAppDelegate::supportAddressForAction(const QString& action) {
    const char* key = action == "doVisitSupportSite"        ? kSupportSiteAddressKey
                      : action == "doVisitSupportForum"     ? kSupportForumAddressKey
                      : action == "doVisitSupportTutorials" ? kSupportTutorialsAddressKey
                                                            : nullptr;
    if (!key) return {};
    const QUrl url(QString::fromStdString(QSUserDefaults::standardUserDefaults().stringForKey(key).value_or("")),
                   QUrl::StrictMode);
    // Only web pages: a setting never opens a local file or runs a program.
    if (!url.isValid() || (url.scheme() != "https" && url.scheme() != "http") || url.host().isEmpty()) return {};
    return url;
}

void TAAppDelegate::doVisitSupportSite(QObject*) {
    // openUrl() returns false for an empty URL, so a missing setting and a failed start of the
    // browser both end in the beep.
    if (!QDesktopServices::openUrl(supportAddressForAction("doVisitSupportSite"))) QApplication::beep();
}
void TAAppDelegate::doVisitSupportForum(QObject*) {
    if (!QDesktopServices::openUrl(supportAddressForAction("doVisitSupportForum"))) QApplication::beep();
}
void TAAppDelegate::doVisitSupportTutorials(QObject*) {
    if (!QDesktopServices::openUrl(supportAddressForAction("doVisitSupportTutorials"))) QApplication::beep();
}

// Asks only if there are tasks that quitting would abort. The dialog is modal, so this call
// returns after the user has answered.
int TAAppDelegate::applicationShouldTerminate() {
    if (TAConfirmQuitDialogController::tasksWhichNeedAbortBeforeQuit().empty()) return kTerminateNow;
    return TAConfirmQuitDialogController::sharedController().runModalDialog() == TAConfirmQuitDialogController::kQuit
               ? kTerminateNow
               : kTerminateCancel;
}

void TAAppDelegate::terminate(QObject*) {
    // A second request while the quit dialog runs is the same request.
    if (terminating_) return;
    // The quit dialog runs an event loop of its own, in which delayed window checks and further
    // quit requests still arrive. The flag makes them return without effect. It is cleared after
    // either answer, so a cancelled quit can be asked for again.
    terminating_ = true;
    const bool quit = applicationShouldTerminate() == kTerminateNow;
    terminating_ = false;
    if (!quit) return;
    VLOG_DEBUG("Tamo will now terminate.");
    // Set before quit(), because windows hide as the application ends, and mainWindowClosed()
    // would otherwise answer with a new connection window.
    quitting_ = true;
    QApplication::quit();
}

// Ends the application without a dialog. Unlike terminate() it doesn't look at terminating_, so it
// goes ahead even while the quit dialog is open.
void TAAppDelegate::terminateWithoutAsking() {
    VLOG_ALWAYS("Tamo was asked to end by the session or a signal; its tasks end as at Quit.");
    TAConfirmQuitDialogController::sharedController().abortTasksWithoutAsking();
    quitting_ = true;
    QApplication::quit();
}

// Tells the menu whether an action can be used now, and on the way adjusts the text or visibility
// of some items. Actions not named here are always available.
bool TAAppDelegate::validateUserInterfaceItem(const QString& action, QObject* item) {
    if (action == "doToggleShowInvisibles") {
        const bool shown = QSUserDefaults::standardUserDefaults().boolForKey(kShowInvisibleFilesKey);
        // The text says what a click would do, so it is the opposite of the present state. An item
        // that isn't a menu action gets only the result.
        if (auto* menuItem = qobject_cast<QAction*>(item))
            menuItem->setText(shown ? tr("Hide Invisible Items") : tr("Show Invisible Items"));
        return true;
    }
    // A support item shows only while its setting names a web page.
    if (action == "doVisitSupportSite" || action == "doVisitSupportForum" || action == "doVisitSupportTutorials") {
        const bool named = !supportAddressForAction(action).isEmpty();
        if (auto* menuItem = qobject_cast<QAction*>(item)) menuItem->setVisible(named);
        return named;
    }
    // An empty preferences window has nothing to show.
    if (action == "doShowPreferences") return !services_.preferencePanes().empty();
    // The transfers window belongs to the services' task engine.
    if (action == "doShowTaskList") return services_.tasksWindowService() != nullptr;
    return true;
}

void TAAppDelegate::doShowPreferences(QObject* sender) { services_.preferenceController().showPreferencesPanel(sender); }

QString TAAppDelegate::aboutText() {
    // The agent's version is passed with its length, so its characters needn't end in a null.
    return tr("Version %1\nAgent version %2")
        .arg(QApplication::applicationVersion(), QString::fromUtf8(TAServerFileManager::kVersionFolder.data(),
                                                                   qsizetype(TAServerFileManager::kVersionFolder.size())));
}

void TAAppDelegate::orderFrontStandardAboutPanel(QObject*) {
    auto sheet = QSSheet::infoSheet();
    sheet->window()->setWindowTitle(tr("About Tamo"));
    sheet->setHeading(QApplication::applicationDisplayName().toStdString());
    sheet->setBody(aboutText().toStdString());
    sheet->showSheet();
}

void TAAppDelegate::doShowTaskList(QObject*) {
    // Without a task engine there is no transfers window and nothing happens;
    // validateUserInterfaceItem() turns the item off in that case.
    if (auto* service = services_.tasksWindowService()) service->window().showWindow();
}

void TAAppDelegate::doToggleShowInvisibles(QObject*) {
    auto& defaults = QSUserDefaults::standardUserDefaults();
    // The setting is changed before the notification goes out, so that an observer that reads it
    // then finds the new value.
    defaults.setBool(!defaults.boolForKey(kShowInvisibleFilesKey), kShowInvisibleFilesKey);
    QSNotificationCenter::defaultCenter().postNotificationName(TADisplayPreferencesDidChangeNotification, nullptr);
}

void TAAppDelegate::doRevealDownloadsInFinder(QObject*) {
    // Here the create flag is true, as the folder is about to be opened. No folder, or one that
    // can't be opened, gives a beep.
    auto folder = TAPrefs::getPreferredDownloadPathWithCreateFlag(true);
    if (!folder || !QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(*folder))))
        QApplication::beep();
}

void TAAppDelegate::doBringConnectionNameToFrontFromSendersRepresentedObject(QObject* sender) {
    services_.windowManager().doBringConnectionNameToFrontFromSendersRepresentedObject(sender);
}
