// The application delegate: the end of the responder chain, where the
// menu commands that belong to no window are answered, and the quit
// request. It answers the commands whose parts exist; the others reach
// nobody, and their menu items stay disabled.
//
// Main thread only; made by main after the services object, which it uses
// and tells of itself (its shortcut opener forwards to the delegate).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QUrl>
#include <QString>
#include <QStringList>

class TAApplicationServices;
class QSBonjourBrowserController;
class QWidget;
#include "browser/TADirectoryListing.h"  // TADisplayPreferencesDidChangeNotification
#include "session/TAShortcut.h"
template <typename T>
class TAObservableArray;


class TAAppDelegate : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kShowInvisibleFilesKey = "showInvisibleFiles";
    static constexpr int kTerminateNow = 1;
    static constexpr int kTerminateCancel = 0;

    static constexpr int kPrefsVersion = 16;
    static constexpr const char* kPrefsVersionKey = "prefsVersion";
    static constexpr const char* kHasSeenReadMeKey = "hasSeenReadMe";
    static constexpr const char* kDebugShowPrefsAtStartupKey = "debugShowPrefsAtStartup";
    static constexpr const char* kDebugConnectAtStartupKey = "debugConnectAtStartup";
    static constexpr const char* kDebugConnectAtStartupURLKey = "debugConnectAtStartupURL";
    static constexpr const char* kLegacyDefaultsDomain = "com.orrowfell.tamo";
    // The test configuration the debug-server start mode connects with
    // (debug builds only): "host=", "user=" and "password=" lines in a file
    // of the user's own, readable by nobody else.
    static constexpr const char* kDebugServerConfigurationFile = "debug-server.conf";
    static constexpr const char* kSupportEmailAddressKey = "supportEmailAddress";
    // The support site's pages: the Help menu shows an item only while its
    // setting names an http or https address.
    static constexpr const char* kSupportSiteAddressKey = "supportSiteAddress";
    static constexpr const char* kSupportForumAddressKey = "supportForumAddress";
    static constexpr const char* kSupportTutorialsAddressKey = "supportTutorialsAddress";
    static constexpr const char* kBugReportIdentifier = "com.orrowfell.tamo.TAAppDelegate.doBugReport";

    // A main window's closing is looked at this long after, once a window
    // that takes its place (a connection's files window) had time to show.
    static constexpr int kNoMainWindowCheckDelayMs = 500;
    // How long a connection that just opened has to show its first window.
    static constexpr int kNewConnectionWindowsDelayMs = 10000;

    explicit TAAppDelegate(TAApplicationServices& services, QObject* parent = nullptr);
    ~TAAppDelegate() override;

    // From now on every main window (files, transfers, connection windows)
    // carries the application's menu bar, and Tamo is never left without
    // one: when the last main window has closed the connection window
    // shows. When that last window was a connection window and no
    // connection is open, its closing is a quit request (with the quit
    // confirmation), and the connection window comes back when the user
    // stays.
    void installApplicationMenus();

    // Start-up, in the order the application launches: migration, defaults,
    // favourites and the broker; then counters, the local agent, the
    // arguments ("--url", URLs, documents) and the start-up windows.
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching(const QStringList& arguments);
    // What a launch hands over (its own, or a second launch's over D-Bus):
    // "--url" and the URL after it, "tamo:" URLs, and files to open.
    void openArguments(const QStringList& arguments);
    // The arguments with every file path made absolute in `folder` (the
    // launch's working folder): a second launch hands them to the first,
    // which works in a folder of its own. Options and URLs stay as given.
    static QStringList argumentsWithAbsolutePaths(const QStringList& arguments, const QString& folder);
    // false (and the reset notice) when the stored preferences are older
    // than this version; they are then replaced.
    bool checkPrefsVersion();
    void showStartupWindows();

    bool applicationOpenFile(const std::string& path);
    // A shortcut file can come from anywhere (a download, a mail): one that
    // would start a transfer first says what it sends or fetches, from
    // where to where, and opens only when the user goes on.
    bool openShortcutFile(const std::string& path);
    Q_INVOKABLE void shortcutTransferSheetDidEnd(QObject* sheet);
    void openShortcut(const std::shared_ptr<TAShortcut>& shortcut);
    void openURL(const std::string& url);
    void showPartialFileInfoForPath(const std::string& path);
    // Unpacks this machine's agent into the home folder when its checksum
    // differs from the one installed there; answers tar's exit status, 0
    // when nothing was to do, -5 when there is no archive.
    static int installToolLocally();

    // Shows a page of the help (a local HTML file); 0, or -43 when the page is missing.
    static int showHelpPage(const std::string& page, const std::optional<std::string>& anchor = std::nullopt);

    Q_INVOKABLE void doNewConnection(QObject* sender = nullptr) { (void)sender; newConnectionWindow(); }
    // Shows the unused connect dialog, or a new one; answers its window.
    QWidget* newConnectionWindow();
    Q_INVOKABLE void openShortcutFromSendersRepresentedObject(QObject* sender);
    Q_INVOKABLE void doManageFavorites(QObject* sender = nullptr);
    // Adds a favourite (the files view's "Add to Favorites"); its password is
    // never kept.
    Q_INVOKABLE void addFavorite(std::shared_ptr<TAShortcut> shortcut);
    // Feedback: asks whether to include the troubleshooting report, then
    // opens a mail to the address of the setting kSupportEmailAddressKey
    // (empty: the mail program asks for one).
    Q_INVOKABLE void doBugReport(QObject* sender = nullptr);
    Q_INVOKABLE void finishBugReport(QObject* sheet);
    // The mail the feedback command opens.
    static QString feedbackMailAddress(bool includeReport);
    Q_INVOKABLE void doShowReadMe(QObject* sender = nullptr);
    // The release notes, a page shipped with the program.
    Q_INVOKABLE void doShowReleaseNotes(QObject* sender = nullptr);
    Q_INVOKABLE void doVisitSupportSite(QObject* sender = nullptr);
    Q_INVOKABLE void doVisitSupportForum(QObject* sender = nullptr);
    Q_INVOKABLE void doVisitSupportTutorials(QObject* sender = nullptr);
    // The web address of a support item's setting; an empty URL when the
    // setting names none (or something other than a web page).
    static QUrl supportAddressForAction(const QString& action);
    Q_INVOKABLE void showReadMeSheetDismissed(QObject* sender);

    // Quit now when no task must stop first; else what the quit dialog says.
    int applicationShouldTerminate();

    Q_INVOKABLE bool validateUserInterfaceItem(const QString& action, QObject* item);
    // Quits when applicationShouldTerminate allows it.
    Q_INVOKABLE void terminate(QObject* sender = nullptr);
    // A logout or a termination signal: nobody answers the quit dialog, so
    // the tasks end as its Quit ends them (partial files kept, resumable
    // later) and the application quits.
    void terminateWithoutAsking();
    Q_INVOKABLE void doShowPreferences(QObject* sender = nullptr);
    // About Tamo: the program's version and that of the agent it installs.
    Q_INVOKABLE void orderFrontStandardAboutPanel(QObject* sender = nullptr);
    static QString aboutText();
    // The shared transfers window, also after it was closed.
    Q_INVOKABLE void doShowTaskList(QObject* sender = nullptr);
    Q_INVOKABLE void doToggleShowInvisibles(QObject* sender = nullptr);
    Q_INVOKABLE void doRevealDownloadsInFinder(QObject* sender = nullptr);
    Q_INVOKABLE void doBringConnectionNameToFrontFromSendersRepresentedObject(QObject* sender);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A page shipped with the program (":/help/<page>") in its window, titled.
    static int showLocalPage(const std::string& page, const std::optional<std::string>& anchor, const QString& title);
    void mainWindowClosed(bool wasConnectionWindow);
    static bool aMainWindowIsOpen();

    TAApplicationServices& services_;
    bool menusInstalled_ = false;
    bool quitting_ = false;  // Quit went through; the event loop is ending
    bool terminating_ = false;
    // Shortcuts from files waiting for the user's word, by their sheet.
    std::map<const QObject*, std::shared_ptr<TAShortcut>> shortcutsAwaitingConfirmation_;
    bool handedOverByBus_ = false;
    // The SSH hosts announced on the network, for the completions of the connect dialogs.
    QSBonjourBrowserController* bonjourBrowser_ = nullptr;
    std::shared_ptr<TAObservableArray<std::string>> bonjourHosts_;
};
