// The connect dialog: the user names a remote computer (address or host
// name with an optional ":port", or a Bonjour name), a user and a password,
// or picks one from the Bonjour, recent and favourites lists, and connects.
// It completes hosts and users from the connection-information broker,
// fills passwords from the keyring, and remembers a successful connection
// in the history and the keyring. While the connection logs in, the dialog
// is its TAConnectGUI: the re-enter-password, host-key and first-use sheets
// answer the connection's thread, which waits on a condition lock until the
// user has decided. A connected connection closes the dialog; a failed one
// shows why on a sheet.
//
// Main thread only, except the TAConnectGUI calls (the connection's thread,
// through the GUI object the dialog hands the connection) and the progress
// observer hook. Make dialogs with controller() or controllerWithShortcut().
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include "interface-kit/QSServiceBrowser.h"
#include "windows/TAWindowController.h"

class QAbstractButton;
class QPushButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QTabWidget;
class QTableView;
class QSBonjourBrowserController;
class TAApplicationServices;
class TAFavorites;
class TAConnectionListModel;
class TANetServiceResolver;
class TAShortcut;
class TATask;

class TAConnectionWindowController : public TAWindowController {
    Q_OBJECT
public:
    static constexpr const char* kIdentifier = "connection window";
    static constexpr const char* kPasswordSheetIdentifier = "connection window: re-enter password";
    // Condition-lock values of the handshake with the connection's thread.
    static constexpr int kLockIdle = 7;
    static constexpr int kLockAwaitingPassword = 1;
    static constexpr int kLockPasswordGiven = 2;
    static constexpr int kLockAwaitingFingerprint = 3;
    static constexpr int kLockFingerprintGiven = 4;

    bool carriesApplicationMenus() const override { return true; }

    static constexpr const char* kUseKeychainKey = "useKeychain";
    static constexpr const char* kStartWithLastUsedKey = "startWithLastUsedConnectionInformation";
    static constexpr const char* kLastUsedAddressKey = "lastUsedConnectionAddress";
    static constexpr const char* kLastSelectedTabKey = "connectionWindowLastSelectedTabViewItemIdentifier";

    // A dialog of the services: their favourites, their Bonjour browser and resolver.
    static std::shared_ptr<TAConnectionWindowController> controller(TAApplicationServices& services);
    static std::shared_ptr<TAConnectionWindowController> controllerWithShortcut(
        TAApplicationServices& services, const std::shared_ptr<TAShortcut>& shortcut);

    explicit TAConnectionWindowController(TAApplicationServices& services);
    ~TAConnectionWindowController() override;

    void fillFieldsForExternalObject(const std::optional<std::string>& hostname,
                                     const std::optional<std::string>& username,
                                     const std::optional<std::string>& password,
                                     std::vector<std::shared_ptr<TATask>> preconnectTasks, bool disableUI);
    void connectIfPossibleWithGUIContents();
    void makeFirstResponderWhereAppropriate();
    void fillHostnameField(const std::string& hostname);
    void setDisplayText(const std::string& text);

    bool used() const { return used_; }
    void setUsed(bool used) { used_ = used; }
    bool disabled() const { return disabled_; }
    const std::shared_ptr<TAShortcut>& shortcut() const { return shortcut_; }
    void setShortcut(std::shared_ptr<TAShortcut> shortcut) { shortcut_ = std::move(shortcut); }

    // The fields as the attempt reads them.
    std::string inputAddress() const;
    int inputPort() const;
    std::string inputAddressAndPort() const;
    std::string inputUsername() const;
    std::string inputPassword() const;
    bool isPopulated() const;
    bool shouldUseKeychain() const;

    void updatePasswordIfPossible();
    void updateUsernameIfPossible();
    void updateGuiForConnectionState();

    Q_INVOKABLE void doConnect(QObject* sender = nullptr);
    Q_INVOKABLE void doCancel(QObject* sender = nullptr);
    Q_INVOKABLE void doOverrideUseKeychain(QObject* sender = nullptr);
    Q_INVOKABLE void doIncorrectPasswordTryAgain(QObject* sender = nullptr);
    Q_INVOKABLE void doIncorrectPasswordCancel(QObject* sender = nullptr);
    Q_INVOKABLE void doAcceptAndSaveNewFingerprint(QObject* sender = nullptr);
    Q_INVOKABLE void doAcceptNewFingerprint(QObject* sender = nullptr);
    Q_INVOKABLE void doCancelNewFingerprint(QObject* sender = nullptr);
    Q_INVOKABLE void doFingerprintHelp(QObject* sender = nullptr);
    Q_INVOKABLE void doCancelFirstUseInstall(QObject* sender = nullptr);
    Q_INVOKABLE void doFirstInstallHelp(QObject* sender = nullptr);
    Q_INVOKABLE void doConnectionFailureOk(QObject* sender = nullptr);

    // Connection observer hooks.
    void tamoConnectionStateChanged(TAConnection& connection) override;
    void tamoConnectionWillExit(TAConnection& connection) override;
    void tamoConnectionProgressChanged(TAConnection& connection) override;

    // Main-thread halves of the connection's questions (the GUI object calls
    // them while the connection's thread waits); false when no sheet could be shown.
    bool showIncorrectPasswordSheet();
    bool showFingerprintSheet(const std::string& fingerprint, bool didChange);
    void showFirstUseSheet();
    void updateFirstUseInstallCompletionPercentage(double percentage);
    void endFirstUseSheet();
    void showConnectionFailureSheetWithMessage(const std::string& message);

    // Bonjour: resolves the service and connects to its address; a name
    // the browser has not seen yet is looked for every half second, 8 s long.
    void resolveService(const QSNetService& service);
    void startResolveForUndiscoveredService();
    QSBonjourBrowserController* rendezvousBrowserController() const { return rendezvousBrowserController_; }

    // The open sheets (nullptr when none), for tests and screenshots.
    QDialog* incorrectPasswordSheet() const { return sheetIncorrectPassword_; }
    QDialog* fingerprintSheet() const { return sheetNewFingerprint_; }
    QDialog* firstUseSheet() const { return sheetFirstUse_; }

    std::optional<std::string> baseNameOfHeadingImage() const override { return std::nullopt; }
    void adjustFrameForUserPreferences() override;
    std::string implicitWindowFrameIdentifier() const override;

    // The status line under the fields, with its spinning indicator.
    void startProgressIndicatorWithMessage(const std::string& message);
    void stopProgressIndicator();

protected:
    void windowDidLoad() override;
    void windowWillClose() override;

private:
    class GUI;

    std::shared_ptr<TAConnection> createConnectionFromInputValues();
    void controlTextDidChange(QObject* field);
    void controlTextDidEndEditing(QObject* field);
    void tableViewSelectionDidChange(QTableView* table);
    void shortcutListTableDoubleClicked(QTableView* table);
    void reloadComboBoxes();
    void completeHostname(const QString& typed);
    void clearPasswordField();
    void closeAndEmptyInputFields();
    void displayConnectionError();
    void processFingerprintSheetResult(int result);
    void answerOutstandingQuestionWithCancel();
    void updateKeyAuthenticationHintDisplay();
    void endSheet(QPointer<QDialog>& sheet);
    TAFavorites* favorites() const { return favorites_.get(); }

    // Outlets.
    QPointer<QPushButton> btnCancel_, btnConnect_;
    QPointer<QLabel> txtHeading_, txtDetails_, txtProgress_, txtKeyAuth_, imgKeyAuth_;
    QPointer<QComboBox> txtAddress_, txtUsername_;
    QPointer<QLineEdit> txtPassword_;
    QPointer<QCheckBox> cbUseKeychainOverride_;
    QPointer<QProgressBar> progressIndicator_;
    QPointer<QTabWidget> tabView_;
    QPointer<QTableView> tblServers_, tblRecent_, tblFavorites_;
    QPointer<QDialog> sheetIncorrectPassword_, sheetNewFingerprint_, sheetFirstUse_;
    const std::shared_ptr<TAFavorites> favorites_;  // the services' list, kept while the dialog lives
    std::unique_ptr<QSServiceBrowser> serviceBrowser_;  // until the browser controller takes it
    QSBonjourBrowserController* rendezvousBrowserController_ = nullptr;  // a child of the controller
    TAConnectionListModel* recentModel_ = nullptr;
    TAConnectionListModel* favoritesModel_ = nullptr;

    std::unique_ptr<TANetServiceResolver> resolver_;
    std::optional<QSNetService> netService_;
    QTimer* undiscoveredServiceTimer_ = nullptr;
    double timestampForUndiscoveredServiceLookup_ = 0;
    std::shared_ptr<GUI> gui_;  // holds the condition lock; handed to each connection
    bool used_ = false;
    std::optional<bool> useKeychainOverrideValue_;
    int verifyFingerprintResult_ = 1;
    bool suppressKeychainLookups_ = false;
    bool noneditableMode_ = false;
    std::vector<std::shared_ptr<TATask>> preconnectTasks_;
    bool disabled_ = false;
    std::shared_ptr<TAShortcut> shortcut_;
    bool connectionAttemptInProgress_ = false;
    bool fillingFields_ = false;  // fields set by code, not typed
};
