/*
 * Runs the connection dialog: it gathers an address, user and password from typing, lists, Bonjour
 * and the keychain, then starts a connection and follows it until it is up, fails or is cancelled.
 * Fields, list selections and stored values feed each other, so shared flags mark changes made by
 * the program and hold back lookups during an attempt. doConnect() builds the connection; a plain
 * host connects at once, a Bonjour name only after it is resolved. The connection's thread asks
 * for a password or a host-key decision through the GUI object, and blocks on its condition lock
 * until the main thread answers. Each path that drops an attempt therefore has to answer a pending
 * question, after asking for the disconnect.
 */
#include "shell/TAConnectionWindowController.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringListModel>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include "foundation/QSConditionLock.h"
#include "foundation/QSFormat.h"
#include "foundation/QSMainThread.h"
#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "interface-kit/QSBonjourBrowserController.h"
#include "interface-kit/QSNibTable.h"
#include "interface-kit/QSSheet.h"
#include "session/OrrowfellConnectionHistory.h"
#include "session/SSHIOManager.h"
#include "session/SSHKeyImporter.h"
#include "session/TAConnectGUI.h"
#include "session/TAConnectionManager.h"
#include "session/TAKeychain.h"
#include "session/TAShortcut.h"
#include "session/TamoConnectionInfoBroker.h"
#include "shell/TAAppDelegate.h"
#include "shell/TAApplicationServices.h"
#include "shell/TAConnectionListModel.h"
#include "shell/TAFavorites.h"
#include "shell/TANetServiceResolver.h"
#include "tasks/TATask.h"
#include "ui_ConnectionFingerprintSheet.h"
#include "ui_ConnectionFirstUseSheet.h"
#include "ui_ConnectionPasswordSheet.h"

namespace {

constexpr int kBonjourResolveTimeoutMs = 5000;
// The check interval and the limit below work together: a name the browser has not found is looked
// for twice a second, and the first check after more than 8 seconds gives up.
constexpr int kUndiscoveredServiceCheckMs = 500;
constexpr double kUndiscoveredServiceLimitSeconds = 8.0;

// The steady clock is not moved by changes to the system time, so the difference of two readings
// is a true waiting time.
double secondsNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
// These two texts are raised when a question or an answer arrives while the lock is in a different
// condition than the step needs.
constexpr const char* kPasswordLockText = "password lock in incorrect state";
constexpr const char* kFingerprintLockText = "fingerprint lock in incorrect state";

std::string trimmed(const QString& text) { return text.trimmed().toStdString(); }

// The address a shortcut is reached by: its Bonjour name or host, and a port other than 22.
std::string addressOfShortcut(const TAShortcut& shortcut) {
    std::string address = shortcut.bonjourNameOrHostname();
    // Port 22 is left out, so an address has one spelling: "studio" for port 22 or none,
    // "studio:2222" otherwise. History and keychain entries are written under this form.
    if (auto port = shortcut.port(); port && *port != 0 && *port != 22) address += ":" + std::to_string(*port);
    return address;
}

}  // namespace

// What the connection's thread asks of the dialog. It holds the condition
// lock, so a question outlives a dialog that closed meanwhile: with no
// dialog to ask, the answer is cancel.
class TAConnectionWindowController::GUI : public TAConnectGUI {
public:
    explicit GUI(std::weak_ptr<TAConnectionWindowController> dialog) : dialog_(std::move(dialog)) {}

    // The condition tells whose turn it is. The connection's thread moves it from idle to
    // awaiting, the main thread from awaiting to given, and the connection's thread takes the
    // answer and moves it back to idle. Each step waits for the condition the step before it
    // leaves behind.
    QSConditionLock lock{kLockIdle};

    void setConnection(std::weak_ptr<TAConnection> connection) {
        // The main thread sets the connection while the connection's thread may be reading it in
        // cancelConnection(), hence the mutex.
        std::lock_guard l(connectionLock_);
        connection_ = std::move(connection);
    }

    void getNewPassword() override {
        // A question may only start from idle. The check raises at once, where lockWhenCondition()
        // alone would wait for a condition that may not come.
        if (lock.condition() != kLockIdle) TA_RAISE(kPasswordLockText);
        lock.lockWhenCondition(kLockIdle);
        // The condition has to say "awaiting" before the sheet appears, since the sheet's buttons
        // raise if they find another one. The lock is released here so that the main thread can
        // take it to answer.
        lock.unlockWithCondition(kLockAwaitingPassword);
        bool shown = false;
        // The call returns once the sheet is open, not once it is answered. Capturing shown by
        // reference works because this thread waits until the block has run.
        QSMainThread::performAndWait([&] {
            if (auto dialog = dialog_.lock()) shown = dialog->showIncorrectPasswordSheet();
        });
        if (!shown) {
            // With no sheet there is nobody to answer, so this thread asks for the disconnect
            // itself and takes the lock back in the condition it left.
            cancelConnection();
            lock.lockWhenCondition(kLockAwaitingPassword);
        } else {
            // Blocks until the main thread has stored a new password in the connection's shortcut
            // or asked for the disconnect. Both are done before the condition changes, so they are
            // in place when this thread goes on.
            lock.lockWhenCondition(kLockPasswordGiven);
        }
        lock.unlockWithCondition(kLockIdle);
    }

    int verifyFingerprint(const std::string& fingerprint, bool didChange) override {
        // Follows the same steps as getNewPassword(), but the answer travels back as a value: the
        // main thread writes result while it holds the lock, and this thread reads it after taking
        // the lock in the given condition.
        if (lock.condition() != kLockIdle) TA_RAISE(kFingerprintLockText);
        lock.lockWhenCondition(kLockIdle);
        lock.unlockWithCondition(kLockAwaitingFingerprint);
        bool shown = false;
        QSMainThread::performAndWait([&] {
            if (auto dialog = dialog_.lock()) shown = dialog->showFingerprintSheet(fingerprint, didChange);
        });
        // Cancel is the starting value, so a question that could not be shown is refused and not
        // accepted by default.
        int answer = kFingerprintCancel;
        if (!shown) {
            lock.lockWhenCondition(kLockAwaitingFingerprint);
        } else {
            lock.lockWhenCondition(kLockFingerprintGiven);
            answer = result;
        }
        lock.unlockWithCondition(kLockIdle);
        return answer;
    }

    void showFirstUseSheet() override {
        // Nothing is waited for here, as the sheet brings back no answer. The block keeps its own
        // weak pointer and not this, so it depends on neither the GUI object nor the dialog still
        // being there when it runs.
        QSMainThread::perform([d = dialog_] {
            if (auto dialog = d.lock()) dialog->showFirstUseSheet();
        });
    }
    void endFirstUseSheet() override {
        QSMainThread::perform([d = dialog_] {
            if (auto dialog = d.lock()) dialog->endFirstUseSheet();
        });
    }
    void updateFirstUseInstallCompletionPercentage(double percentage) override {
        QSMainThread::perform([d = dialog_, percentage] {
            if (auto dialog = d.lock()) dialog->updateFirstUseInstallCompletionPercentage(percentage);
        });
    }

    // The host-key answer, set under the lock by the main thread.
    int result = kFingerprintCancel;

private:
    void cancelConnection() {
        std::shared_ptr<TAConnection> connection;
        {
            // The mutex covers only the copying of the pointer. setState() runs after it is
            // released, so a state change that leads back into setConnection() cannot deadlock on
            // it.
            std::lock_guard l(connectionLock_);
            connection = connection_.lock();
        }
        if (connection) connection->setState(TAConnectionState::DisconnectRequested);
    }

    std::weak_ptr<TAConnectionWindowController> dialog_;
    std::mutex connectionLock_;
    std::weak_ptr<TAConnection> connection_;  // guarded by connectionLock_
};

// ---- Making dialogs ----

std::shared_ptr<TAConnectionWindowController> TAConnectionWindowController::controller(TAApplicationServices& services) {
    auto dialog = QSWindowController::controller<TAConnectionWindowController>(services);
    // The GUI object needs a weak pointer to the finished dialog, which a constructor cannot hand
    // out, so it is made here. It exists before the window loads and its handlers are connected.
    dialog->gui_ = std::make_shared<GUI>(dialog);
    dialog->window();  // loaded at once
    return dialog;
}

std::shared_ptr<TAConnectionWindowController> TAConnectionWindowController::controllerWithShortcut(
    TAApplicationServices& services, const std::shared_ptr<TAShortcut>& shortcut) {
    auto dialog = controller(services);
    // A null shortcut gives a dialog that has not been filled. Otherwise the fields are filled and
    // stay editable; a shortcut without a password passes none on, which makes the fill look for
    // one in the keychain.
    dialog->setShortcut(shortcut);
    if (shortcut)
        dialog->fillFieldsForExternalObject(addressOfShortcut(*shortcut), shortcut->username(), shortcut->password(),
                                            {}, false);
    return dialog;
}

TAConnectionWindowController::TAConnectionWindowController(TAApplicationServices& services)
    : TAWindowController(nullptr, std::string("ConnectionDialog")),
      favorites_(services.sharedFavorites()),
      serviceBrowser_(services.makeServiceBrowser()),
      resolver_(services.makeNetServiceResolver()) {
    setIdentifier(std::string(kIdentifier));
}

TAConnectionWindowController::~TAConnectionWindowController() {
    // A dialog whose window never closed still follows the lists.
    OrrowfellConnectionHistory::sharedHistory().removeObserver(this);
    if (auto* list = favorites()) list->removeObserver(this);
}

// Finds the widgets, then sets up the lists, the fields and the stored preferences. The order
// matters in several places: models come before selection handlers, and the handlers that save a
// choice are connected after the choice has been restored.
void TAConnectionWindowController::windowDidLoad() {
    QWidget* w = window();
    btnCancel_ = QSNib::outlet<QPushButton>(w, "btnCancel");
    btnConnect_ = QSNib::outlet<QPushButton>(w, "btnConnect");
    txtHeading_ = QSNib::outlet<QLabel>(w, "txtHeading");
    txtDetails_ = QSNib::outlet<QLabel>(w, "txtDetails");
    txtProgress_ = QSNib::outlet<QLabel>(w, "txtProgress");
    txtKeyAuth_ = QSNib::outlet<QLabel>(w, "txtKeyAuth");
    imgKeyAuth_ = QSNib::outlet<QLabel>(w, "imgKeyAuth");
    txtAddress_ = QSNib::outlet<QComboBox>(w, "txtAddress");
    txtUsername_ = QSNib::outlet<QComboBox>(w, "txtUsername");
    txtPassword_ = QSNib::outlet<QLineEdit>(w, "txtPassword");
    cbUseKeychainOverride_ = QSNib::outlet<QCheckBox>(w, "cbUseKeychainOverride");
    progressIndicator_ = QSNib::outlet<QProgressBar>(w, "progressIndicator");
    tabView_ = QSNib::outlet<QTabWidget>(w, "tabView");
    tblServers_ = QSNib::outlet<QTableView>(w, "tblServers");
    tblRecent_ = QSNib::outlet<QTableView>(w, "tblRecent");
    tblFavorites_ = QSNib::outlet<QTableView>(w, "tblFavorites");
    // The dialog cannot work without these, so they are asserted together. The labels and the
    // progress bar are tested for null where they are used.
    TA_ASSERT(btnConnect_ && btnCancel_ && txtAddress_ && txtUsername_ && txtPassword_ && tabView_);

    if (auto* icon = QSNib::outlet<QLabel>(w, "imgIcon"))
        icon->setPixmap(QIcon::fromTheme("network-server").pixmap(48, 48));
    if (txtHeading_) {
        QFont bold = txtHeading_->font();
        bold.setBold(true);
        txtHeading_->setFont(bold);
    }
    if (imgKeyAuth_) imgKeyAuth_->setPixmap(QIcon::fromTheme("dialog-password").pixmap(16, 16));

    // The lists.
    rendezvousBrowserController_ = new QSBonjourBrowserController(std::move(serviceBrowser_), this);
    // The timer is made but not started. Only createConnectionFromInputValues() starts it, when a
    // Bonjour name has to be reached that the browser has not found yet.
    undiscoveredServiceTimer_ = new QTimer(this);
    undiscoveredServiceTimer_->setInterval(kUndiscoveredServiceCheckMs);
    connect(undiscoveredServiceTimer_, &QTimer::timeout, this, [this] { startResolveForUndiscoveredService(); });
    rendezvousBrowserController_->awakeFromNib(w);
    auto& history = OrrowfellConnectionHistory::sharedHistory();
    recentModel_ = new TAConnectionListModel(
        [&history] {
            std::vector<TAConnectionListModel::Row> rows;
            for (const auto& entry : history.orderedEntries())
                rows.push_back({QString::fromStdString(entry->hostname()),
                                QString::fromStdString(entry->username().value_or(""))});
            return rows;
        },
        this);
    // The observer is registered under this, the key that windowWillClose() and the destructor use
    // to remove it. Without that removal the history would call into a dialog that is gone.
    history.addObserver(this, "entries", [this](auto&&...) { recentModel_->reload(); });
    favoritesModel_ = new TAConnectionListModel(
        [this] { return TAConnectionListModel::rowsOfFavorites(favorites()); }, this);
    if (auto* list = favorites()) list->addObserver(this, [this](auto&&...) { favoritesModel_->reload(); });
    const std::pair<QTableView*, TAConnectionListModel*> lists[] = {{tblRecent_, recentModel_},
                                                                    {tblFavorites_, favoritesModel_}};
    for (const auto& list : lists) {
        QTableView* table = list.first;
        TAConnectionListModel* model = list.second;
        if (!table) continue;
        // setModel() gives the table a new selection model and the header its sections, so the
        // resize mode and the selection handler can only be set after it.
        table->setModel(model);
        table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
        connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this, table] { tableViewSelectionDidChange(table); });
        connect(table, &QTableView::doubleClicked, this, [this, table] { shortcutListTableDoubleClicked(table); });
    }
    if (tblFavorites_) tblFavorites_->clearSelection();
    // A view has no selection model until it has been given a model, hence the second test.
    if (tblServers_ && tblServers_->selectionModel())
        connect(tblServers_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
            auto service = rendezvousBrowserController_->selectedService();
            // Only a different name is written to the address field. With "studio:2222" typed and
            // the service "studio" selected, inputAddress() is "studio", so nothing is written and
            // the typed port stays. This also lets createConnectionFromInputValues() select the
            // row without changing the address.
            if (service && service->name != inputAddress()) {
                txtAddress_->setEditText(QString::fromStdString(service->name));
                controlTextDidChange(txtAddress_);
                controlTextDidEndEditing(txtAddress_);
            }
            tableViewSelectionDidChange(tblServers_);
        });
    if (tblServers_)
        connect(tblServers_, &QTableView::doubleClicked, this, [this] { shortcutListTableDoubleClicked(tblServers_); });

    // The fields.
    reloadComboBoxes();
    connect(txtAddress_, &QComboBox::editTextChanged, this, [this](const QString& text) {
        // Writing to the combo box from code sends the same signal as typing. fillingFields_ marks
        // such writes, so they start no completion, no password lookup and no clearing of list
        // selections.
        if (fillingFields_) return;
        completeHostname(text);
        controlTextDidChange(txtAddress_);
    });
    connect(txtUsername_, &QComboBox::editTextChanged, this, [this] {
        if (!fillingFields_) controlTextDidChange(txtUsername_);
    });
    connect(txtUsername_, &QComboBox::activated, this, [this] {
        clearPasswordField();
        btnConnect_->setEnabled(isPopulated());
    });
    // textEdited is sent for typing but not for setText(), so a password filled in by the program
    // does not come back here and no flag is needed.
    connect(txtPassword_, &QLineEdit::textEdited, this, [this] { controlTextDidChange(txtPassword_); });
    connect(txtAddress_->lineEdit(), &QLineEdit::editingFinished, this, [this] { controlTextDidEndEditing(txtAddress_); });
    connect(txtUsername_->lineEdit(), &QLineEdit::editingFinished, this,
            [this] { controlTextDidEndEditing(txtUsername_); });
    connect(btnConnect_, &QPushButton::clicked, this, [this] { doConnect(btnConnect_); });
    connect(btnCancel_, &QPushButton::clicked, this, [this] { doCancel(btnCancel_); });
    // Return in any field connects when the dialog can.
    for (QLineEdit* edit : {txtAddress_->lineEdit(), txtUsername_->lineEdit(), txtPassword_.data()})
        connect(edit, &QLineEdit::returnPressed, this, [this] {
            // The button's enabled state doubles as the test for whether an attempt may start: it
            // is off while a connection is busy or the input is incomplete.
            if (btnConnect_->isEnabled()) doConnect(btnConnect_);
        });

    btnConnect_->setEnabled(isPopulated());
    auto& defaults = QSUserDefaults::standardUserDefaults();
    // The stored address goes through the handlers for typed text, so the first user known for it
    // is filled in as well, and the password if the keychain may be used. It carries its port when
    // that is not 22.
    if (defaults.boolForKey(kStartWithLastUsedKey))
        if (auto last = defaults.stringForKey(kLastUsedAddressKey)) {
            txtAddress_->setEditText(QString::fromStdString(*last));
            controlTextDidChange(txtAddress_);
            controlTextDidEndEditing(txtAddress_);
        }
    if (cbUseKeychainOverride_) {
        // The box shows the default, but this is not yet an override: setChecked() does not send
        // clicked, so useKeychainOverrideValue_ stays unset until the user clicks.
        cbUseKeychainOverride_->setChecked(defaults.boolForKey(kUseKeychainKey));
        connect(cbUseKeychainOverride_, &QCheckBox::clicked, this, [this] { doOverrideUseKeychain(cbUseKeychainOverride_); });
    }
    // The tab is remembered by its page's object name and not by its index, so a changed tab order
    // still finds it. A name that no longer exists leaves the current tab as it is. The handler
    // that stores the choice is connected afterwards, so restoring writes nothing back.
    if (auto tab = defaults.stringForKey(kLastSelectedTabKey))
        if (auto* page = tabView_->findChild<QWidget*>(QString::fromStdString(*tab)))
            if (int index = tabView_->indexOf(page); index >= 0) tabView_->setCurrentIndex(index);
    connect(tabView_, &QTabWidget::currentChanged, this, [this](int index) {
        if (QWidget* page = tabView_->widget(index))
            QSUserDefaults::standardUserDefaults().setObject(PlistValue(page->objectName().toStdString()),
                                                            kLastSelectedTabKey);
    });
    // The hint below asks whether a key is loaded, so the key has to be read first.
    SSHKeyImporter::importer()->readKey();
    updateKeyAuthenticationHintDisplay();
    stopProgressIndicator();
    // The key can change while the user is in another application. It is read again on return, and
    // both the hint and the Connect button follow, since a loaded key can stand in for a password.
    connect(qApp, &QApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) return;
        SSHKeyImporter::importer()->readKey();
        updateKeyAuthenticationHintDisplay();
        updateGuiForConnectionState();
    });
}

void TAConnectionWindowController::adjustFrameForUserPreferences() {
    // Both the base class's placing and the cascade run inside withoutSavingFrames(), as neither
    // position is one the user chose.
    withoutSavingFrames([this] {
        TAWindowController::adjustFrameForUserPreferences();
        cascade();
    });
}

std::string TAConnectionWindowController::implicitWindowFrameIdentifier() const {
    // The suffix keeps this window's stored frame apart from the one the base class's identifier
    // would name.
    return TAWindowController::implicitWindowFrameIdentifier() + "-2";
}

// ---- Filling the fields ----

void TAConnectionWindowController::fillFieldsForExternalObject(const std::optional<std::string>& hostname,
                                                               const std::optional<std::string>& username,
                                                               const std::optional<std::string>& password,
                                                               std::vector<std::shared_ptr<TATask>> preconnectTasks,
                                                               bool disableUI) {
    // Fills the fields in one go from a shortcut, a list row or an outside request. Lookups are
    // held back while the fields change, because the keychain would otherwise be asked about a new
    // host with the old user. The earlier value of the flag is put back at the end, so a dialog
    // that has stopped its lookups stays that way.
    const bool wasSuppressed = suppressKeychainLookups_;
    suppressKeychainLookups_ = true;
    fillingFields_ = true;
    // disableUI has two effects: noneditableMode_ keeps the address and user fields locked even
    // when no connection is busy, and disabled_ makes doCancel() close the dialog instead of
    // leaving it open for another try.
    noneditableMode_ = disableUI;
    used_ = true;
    txtAddress_->setEditText(QString::fromStdString(hostname.value_or("")));
    txtUsername_->setEditText(QString::fromStdString(username.value_or("")));
    disabled_ = disableUI;
    // During an attempt the password stays. doConnect() can select a Bonjour row, whose handler
    // comes back here without a password; the one the user typed would be wiped just before it is
    // read.
    if (!connectionAttemptInProgress_) txtPassword_->setText(QString::fromStdString(password.value_or("")));
    if (username && !username->empty()) txtPassword_->setFocus();
    else txtUsername_->setFocus();
    preconnectTasks_ = std::move(preconnectTasks);
    fillingFields_ = false;
    suppressKeychainLookups_ = wasSuppressed;
    // No password and an empty password differ: none means look it up, an empty one is kept as
    // given. The lookup has to follow the restoring of the flag above, or shouldUseKeychain()
    // could still say no.
    if (!password) updatePasswordIfPossible();
    updateGuiForConnectionState();
}

void TAConnectionWindowController::connectIfPossibleWithGUIContents() {
    // Fills only what is missing. A missing user is looked up only if the password is missing too,
    // since a given password may not belong to the user the broker would suggest.
    if (inputUsername().empty() && inputPassword().empty()) {
        updateUsernameIfPossible();
        updatePasswordIfPossible();
    } else if (inputPassword().empty()) {
        updatePasswordIfPossible();
    }
    makeFirstResponderWhereAppropriate();
    // The window has to be visible before doConnect(), because updateGuiForConnectionState()
    // ignores a hidden one and would not show the busy state. If the input is still incomplete,
    // the dialog just stays open for the user.
    showWindow();
    if (isPopulated()) doConnect();
}

void TAConnectionWindowController::makeFirstResponderWhereAppropriate() {
    // The last setFocus() wins, so the tests run from the least to the most urgent field. With all
    // three empty the address gets the focus; with only the password empty, the password does.
    if (txtPassword_->text().isEmpty()) txtPassword_->setFocus();
    if (txtUsername_->currentText().isEmpty()) txtUsername_->setFocus();
    if (txtAddress_->currentText().isEmpty()) txtAddress_->setFocus();
}

void TAConnectionWindowController::fillHostnameField(const std::string& hostname) {
    // fillingFields_ is not set here, so the new address is treated as typed text: a known host
    // brings its first user, and selections that no longer match are cleared.
    txtAddress_->setEditText(QString::fromStdString(hostname));
    txtUsername_->setFocus();
}

void TAConnectionWindowController::setDisplayText(const std::string& text) {
    if (txtDetails_) txtDetails_->setText(QString::fromStdString(text));
}

// ---- Field readers ----

std::string TAConnectionWindowController::inputAddress() const {
    // Cuts the text at its last colon, whatever follows it: "studio:2222" gives "studio", and a
    // text without a colon comes back whole apart from the trimmed spaces.
    std::string text = trimmed(txtAddress_->currentText());
    if (auto colon = text.rfind(':'); colon != std::string::npos) text.resize(colon);
    return text;
}

// Falls back to 22 for a missing, non-numeric or out-of-range port: "studio:2222" gives 2222,
// while "studio", "studio:abc" and "studio:70000" give 22. A caller therefore gets a value from 1
// to 65535.
int TAConnectionWindowController::inputPort() const {
    const std::string text = trimmed(txtAddress_->currentText());
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return 22;
    bool ok = false;
    const int port = QString::fromStdString(text.substr(colon + 1)).toInt(&ok);
    return ok && port > 0 && port <= 65535 ? port : 22;
}

// Writes the port only when it is not 22, so "studio" and "studio:22" become the same key. It
// matches the form of addressOfShortcut(), under which history and passwords are saved after a
// login.
std::string TAConnectionWindowController::inputAddressAndPort() const {
    const int port = inputPort();
    return port == 22 ? inputAddress() : inputAddress() + ":" + std::to_string(port);
}

std::string TAConnectionWindowController::inputUsername() const { return trimmed(txtUsername_->currentText()); }

// The password is not trimmed, unlike the other fields: spaces at its ends may belong to it.
std::string TAConnectionWindowController::inputPassword() const { return txtPassword_->text().toStdString(); }

// Address and user are required. The password may be empty if public-key login is turned on and a
// key is loaded, so the Connect button has to be refreshed when either of those changes.
bool TAConnectionWindowController::isPopulated() const {
    if (inputAddress().empty() || inputUsername().empty()) return false;
    if (!inputPassword().empty()) return true;
    return QSUserDefaults::standardUserDefaults().boolForKey(SSHIOManager::kUsePublicKeyDefault) &&
           SSHKeyImporter::importer()->puttyKeyStruct() != nullptr;
}

// A click on the check box beats both the stored default and the suppression flag. Code that wants
// to stop lookups for good therefore has to clear the override as well, as
// updatePasswordIfPossible() does after a failure.
bool TAConnectionWindowController::shouldUseKeychain() const {
    if (useKeychainOverrideValue_) return *useKeychainOverrideValue_;
    return QSUserDefaults::standardUserDefaults().boolForKey(kUseKeychainKey) && !suppressKeychainLookups_;
}

// ---- Typing and lists ----

void TAConnectionWindowController::reloadComboBoxes() {
    auto& broker = TamoConnectionInfoBroker::sharedBroker();
    QStringList hosts;
    for (const auto& host : broker.orderedHostnames()) hosts << QString::fromStdString(host);
    QStringList users;
    // The users offered belong to the current address with its port, so "studio" and "studio:2222"
    // can have different lists. That is why the lists are loaded again when the address has been
    // edited.
    const std::string host = inputAddressAndPort();
    for (std::size_t i = 0; i < broker.usernameCountForHostname(host); ++i)
        if (auto user = broker.usernameAtIndex(i, host)) users << QString::fromStdString(*user);
    // Clearing and refilling a combo box changes its text and sends the signals for typing. The
    // flag keeps those from being handled, and the text is saved and put back around the refill,
    // as clear() would lose what the user typed.
    fillingFields_ = true;
    const std::pair<QComboBox*, QStringList> boxes[] = {{txtAddress_, hosts}, {txtUsername_, users}};
    for (const auto& [box, items] : boxes) {
        const QString text = box->currentText();
        box->clear();
        box->addItems(items);
        box->setEditText(text);
        // Qt's own completer for a combo box ignores case. Here "Bob" must not be completed to a
        // stored "bob", which can be a different user on the remote side.
        if (box->completer()) box->completer()->setCaseSensitivity(Qt::CaseSensitive);
    }
    fillingFields_ = false;
}

void TAConnectionWindowController::completeHostname(const QString& typed) {
    // A host completed from what the broker knows brings its first user.
    auto& broker = TamoConnectionInfoBroker::sharedBroker();
    const std::string text = typed.toStdString();
    // A user that is already filled in is kept. Only an empty field takes the suggestion, and only
    // when the whole typed text is a known host, not just the start of one.
    if (text.empty() || !inputUsername().empty()) return;
    if (broker.indexOfHostname(text) == OrrowfellConnectionInfoBroker::kNotFound) return;
    if (auto user = broker.usernameAtIndex(0, text)) {
        fillingFields_ = true;
        txtUsername_->setEditText(QString::fromStdString(*user));
        fillingFields_ = false;
        // The password lookup runs from the event loop and not inside this text change. The dialog
        // can be gone by then, which the weak pointer tells.
        QTimer::singleShot(100, this, [self = weak_from_this(), this] {
            if (!self.expired()) updatePasswordIfPossible();
        });
    }
}

void TAConnectionWindowController::controlTextDidChange(QObject* field) {
    used_ = true;
    // Typing in the password field must not start a lookup, since its result would overwrite what
    // is being typed.
    if (field != txtPassword_) updatePasswordIfPossible();
    if (field == txtAddress_ || field == txtUsername_) {
        const std::string address = inputAddress(), user = inputUsername();
        // A selected service is let go once the address names something else, so that the list
        // does not show a choice the fields have left behind.
        if (auto service = rendezvousBrowserController_->selectedService(); service && service->name != address)
            tblServers_->clearSelection();
        if (tblFavorites_ && tblFavorites_->selectionModel()->hasSelection()) {
            const auto list = favorites() ? favorites()->values() : std::vector<std::shared_ptr<TAShortcut>>{};
            // value(0) of an empty selection is an invalid index with row -1, so the row is tested
            // at both ends before it is used.
            const int row = tblFavorites_->selectionModel()->selectedRows().value(0).row();
            const bool matches = row >= 0 && row < int(list.size()) &&
                                 list[std::size_t(row)]->summaryTextWithoutUsername() == address &&
                                 list[std::size_t(row)]->username().value_or("") == user;
            // The selection has to go when the fields no longer match, because doConnect() starts
            // from a copy of the selected favourite's shortcut and would carry its other settings
            // into an unrelated connection.
            if (!matches) tblFavorites_->clearSelection();
        }
        if (tblRecent_ && tblRecent_->selectionModel()->hasSelection()) {
            // rowAt() gives null for a row out of range, including -1, so one test covers a
            // missing row. A recent entry without a user counts as no match.
            const auto* row = recentModel_->rowAt(tblRecent_->selectionModel()->selectedRows().value(0).row());
            if (!row || row->host.toStdString() != address || row->user.isEmpty() || row->user.toStdString() != user)
                tblRecent_->clearSelection();
        }
    }
    updateGuiForConnectionState();
}

void TAConnectionWindowController::controlTextDidEndEditing(QObject* field) {
    if (field == txtAddress_) {
        // The user has to be settled first, as the password is looked up for the pair of address
        // and user.
        updateUsernameIfPossible();
        updatePasswordIfPossible();
    } else if (field == txtUsername_) {
        updatePasswordIfPossible();
    }
    updateGuiForConnectionState();
}

// Turns the selected row into a host and user and fills the fields with them. No password is
// passed on, so the fill looks for one in the keychain. An empty selection does nothing, so
// clearing a list leaves the fields alone.
void TAConnectionWindowController::tableViewSelectionDidChange(QTableView* table) {
    if (!table || !table->selectionModel()) return;
    const auto rows = table->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    const int row = rows.first().row();
    std::optional<std::string> host, user;
    if (table == tblRecent_) {
        const auto* r = recentModel_->rowAt(row);
        if (!r) return;
        host = r->host.toStdString();
        user = r->user.toStdString();
    } else if (table == tblFavorites_) {
        const auto list = favorites() ? favorites()->values() : std::vector<std::shared_ptr<TAShortcut>>{};
        if (row >= int(list.size())) return;
        const auto& favorite = list[std::size_t(row)];
        host = addressOfShortcut(*favorite);
        user = favorite->username();
    } else if (table == tblServers_) {
        // The server list's own handler has already written the service name to the address field,
        // so the host is read back from there. If no user is known for it, the fields stay as they
        // are.
        host = inputAddressAndPort();
        user = TamoConnectionInfoBroker::sharedBroker().usernameAtIndex(0, *host);
        if (!user) return;
    } else {
        VLOG_DEBUG("What happen! Unknown table view %@ sent delegate message to %@", table->objectName().toStdString(),
                   className());
        return;
    }
    // Filling the fields moves the focus to one of them. It is given back to the table so that the
    // user can go on through the rows with the arrow keys.
    const bool hadFocus = table->hasFocus();
    fillFieldsForExternalObject(host, user, std::nullopt, {}, false);
    if (hadFocus) table->setFocus();
}

void TAConnectionWindowController::shortcutListTableDoubleClicked(QTableView* table) {
    // Double-clicking a row that is already selected changes no selection, so the fields are
    // filled again here. If something is still missing, the password field gets the focus instead
    // of an attempt starting.
    tableViewSelectionDidChange(table);
    if (!table->currentIndex().isValid()) return;
    if (isPopulated()) doConnect(table);
    else txtPassword_->setFocus();
}

void TAConnectionWindowController::updateUsernameIfPossible() {
    // During an attempt the fields hold the values being connected with, so they are not filled in
    // again.
    if (connectionAttemptInProgress_) return;
    if (inputUsername().empty()) {
        // The first user the broker lists for this address is taken; if it lists none, the field
        // stays empty.
        auto user = TamoConnectionInfoBroker::sharedBroker().usernameAtIndex(0, inputAddressAndPort());
        fillingFields_ = true;
        txtUsername_->setEditText(QString::fromStdString(user.value_or("")));
        fillingFields_ = false;
    }
    reloadComboBoxes();
}

void TAConnectionWindowController::doOverrideUseKeychain(QObject*) {
    useKeychainOverrideValue_ = cbUseKeychainOverride_->isChecked();
    // Turning the box on looks up a password at once. Turning it off only stops later lookups and
    // leaves the field as it is.
    if (*useKeychainOverrideValue_) updatePasswordIfPossible();
}

void TAConnectionWindowController::clearPasswordField() { txtPassword_->clear(); }

void TAConnectionWindowController::updatePasswordIfPossible() {
    // Looks up the password for the current address and user, and leaves the field alone when
    // lookups are off or an attempt is running. With either half of the pair empty there is
    // nothing to ask for, so the field is cleared.
    if (!shouldUseKeychain() || connectionAttemptInProgress_) return;
    const std::string host = inputAddressAndPort(), user = inputUsername();
    if (host.empty() || user.empty()) {
        clearPasswordField();
        btnConnect_->setEnabled(isPopulated());
        return;
    }
    TAKeychain::OSStatus status = 0;
    auto password = TAKeychain::getPasswordFromKeychainForHostname(host, user, std::nullopt, nullptr, &status);
    if (password) txtPassword_->setText(QString::fromStdString(*password));
    // This result only empties the field, so a password found for an earlier user does not stay
    // beside the new one. Later lookups go on, unlike after the other failures below.
    if (status == -25300) {
        clearPasswordField();
    } else if (status != 0) {
        // Any other failure, such as the user's cancel, ends the lookups for this dialog, so that
        // not every keystroke asks again. The override is cleared too, because it would win over
        // the flag in shouldUseKeychain(). A new click on the check box can turn lookups back on.
        suppressKeychainLookups_ = true;
        useKeychainOverrideValue_.reset();
        clearPasswordField();
        if (status == -128)
            VLOG_DEBUG("This connection window will cease trying to look up passwords in the Keychain, due to user "
                       "cancellation.");
        else if (status == -25293)
            VLOG_DEBUG("This connection window will cease trying to look up passwords in the Keychain, due to "
                       "errSecAuthFailed.");
        else
            VLOG_DEBUG("This connection window will cease trying to look up passwords in the Keychain, due to "
                       "Keychain result code %d.",
                       int(status));
    }
    btnConnect_->setEnabled(isPopulated());
}

void TAConnectionWindowController::updateKeyAuthenticationHintDisplay() {
    // The same condition under which isPopulated() accepts an empty password, so the hint shows
    // when the key can take the password's place.
    const bool shown = QSUserDefaults::standardUserDefaults().boolForKey(SSHIOManager::kUsePublicKeyDefault) &&
                       SSHKeyImporter::importer()->puttyKeyStruct() != nullptr;
    if (txtKeyAuth_) txtKeyAuth_->setVisible(shown);
    if (imgKeyAuth_) imgKeyAuth_->setVisible(shown);
}

// ---- Connecting ----

void TAConnectionWindowController::doConnect(QObject*) {
    // While this flag is set, lookups and fills leave the password alone. It covers only the
    // set-up below and is cleared again before the method returns, not when the connection is up.
    connectionAttemptInProgress_ = true;
    if (tblFavorites_ && tblFavorites_->selectionModel()->hasSelection()) {
        const int row = tblFavorites_->selectionModel()->selectedRows().value(0).row();
        const auto list = favorites() ? favorites()->values() : std::vector<std::shared_ptr<TAShortcut>>{};
        // The favourite is copied because the typed address, user and password are about to be
        // written into the shortcut. The stored favourite must not change through that.
        if (row >= 0 && row < int(list.size())) shortcut_ = list[std::size_t(row)]->copy();
    }
    // A connection that is already there is used again and not replaced. The state is shown before
    // connect() is called, so the dialog already looks busy when the attempt starts.
    if (!connection()) createConnectionFromInputValues();
    updateGuiForConnectionState();
    // A Bonjour attempt connects once its service has resolved.
    if (connection() && connection()->shortcut()->hostname()) connection()->connect();
    connectionAttemptInProgress_ = false;
}

std::shared_ptr<TAConnection> TAConnectionWindowController::createConnectionFromInputValues() {
    const int serviceIndex = rendezvousBrowserController_->indexOfServiceNamed(inputAddress());
    VLOG_DEBUG("Rendezvous index == %d. ", serviceIndex);
    // Selecting the row makes selectedService() below return this service. The row's handler runs
    // during the call, which is one reason why doConnect() sets its flag first.
    if (serviceIndex >= 0 && tblServers_) tblServers_->selectRow(serviceIndex);
    // The address counts as a Bonjour name if the browser lists it, or if the shortcut in use
    // already is a Bonjour one, even when its service has not shown up yet.
    const bool plainHost = serviceIndex < 0 && !(shortcut_ && shortcut_->isRendezvousShortcut());
    if (!shortcut_) shortcut_ = TAShortcut::shortcut();
    if (plainHost) {
        // Exactly one of hostname and Bonjour name is set here. A missing hostname is what tells
        // doConnect() to wait, and the dialog to show that it is still resolving.
        shortcut_->setHostname(inputAddress());
        shortcut_->setRendezvousName(std::nullopt);
    } else {
        shortcut_->setHostname(std::nullopt);
        shortcut_->setRendezvousName(inputAddress());
    }
    const int port = inputPort();
    // Port 22 is stored as no port, which keeps the shortcut in line with the addresses used for
    // history and keychain.
    shortcut_->setPort(port != 0 && port != 22 ? std::optional(port) : std::nullopt);
    shortcut_->setUsername(inputUsername());
    shortcut_->setPassword(inputPassword());
    auto connection = TAConnectionManager::sharedManager().newConnectionWithShortcut(shortcut_);
    // The GUI object has to know the connection before the thread can ask something, or
    // cancelConnection() would find nothing to stop. It keeps only a weak pointer, so it does not
    // keep the connection alive.
    gui_->setConnection(connection);
    connection->setGUI(gui_);
    setConnection(connection);
    for (const auto& task : preconnectTasks_) connection->addPreconnectTask(task);
    // The tasks are handed over once. Without the clear, a second attempt from this dialog would
    // add them again.
    preconnectTasks_.clear();
    if (!plainHost) {
        if (auto service = rendezvousBrowserController_->selectedService()) {
            resolveService(*service);
        } else {
            // The name is known but its service is not, so the time is noted and the timer polls
            // the browser until the service turns up or the limit passes.
            timestampForUndiscoveredServiceLookup_ = secondsNow();
            undiscoveredServiceTimer_->start();
        }
    }
    return connection;
}

// ---- Bonjour ----

void TAConnectionWindowController::resolveService(const QSNetService& service) {
    netService_ = service;
    // The answer comes later, when the dialog may be gone or the attempt cancelled. doCancel()
    // drops the connection, so a missing one means that the answer is no longer wanted.
    resolver_->resolve(service, kBonjourResolveTimeoutMs,
                       [self = weak_from_this(), this, service](const std::optional<std::string>& answer) {
                           if (self.expired() || !connection()) return;
                           auto shortcut = connection()->shortcut();
                           if (!answer) {
                               // The connection's own failure path is used, so the user sees this
                               // message in the same way as other connection errors.
                               connection()->connectionFailedWithErrorMessage(qsFormat(
                                   tr("The connection could not be established, because Tamo could not resolve the "
                                      "address of \"%@\".")
                                       .toStdString(),
                                   service.name));
                               return;
                           }
                           // The answer is split at its last colon: "studio.local:2222" gives the
                           // host "studio.local" and port 2222. Splitting at the last one keeps
                           // any earlier colons in the host.
                           const auto colon = answer->rfind(':');
                           const int port = std::atoi(answer->c_str() + colon + 1);
                           shortcut->setHostname(answer->substr(0, colon));
                           // The Bonjour name is set beside the resolved hostname, so the shortcut
                           // keeps the name the user picked.
                           shortcut->setRendezvousName(service.name);
                           shortcut->setPort(port != 0 && port != 22 ? std::optional(port) : std::nullopt);
                           VLOG_DEBUG("RENDEZVOUS resolved name %@ address %@ domain %@", service.name, *answer,
                                      service.domain);
                           // doConnect() skipped this call because the shortcut had no hostname at
                           // that time. Now that it has one, the attempt really starts.
                           connection()->connect();
                           updateGuiForConnectionState();
                       });
}

void TAConnectionWindowController::startResolveForUndiscoveredService() {
    // A cancelled attempt leaves no connection or shortcut, so the timer stops itself if it still
    // fires once.
    if (!connection() || !shortcut_ || !shortcut_->rendezvousName()) {
        undiscoveredServiceTimer_->stop();
        return;
    }
    // The name is copied because doCancel() below resets shortcut_, and the sheet still needs the
    // name after that.
    const std::string name = *shortcut_->rendezvousName();
    if (auto service = rendezvousBrowserController_->serviceNamed(name)) {
        undiscoveredServiceTimer_->stop();
        resolveService(*service);
    } else if (secondsNow() - timestampForUndiscoveredServiceLookup_ > kUndiscoveredServiceLimitSeconds) {
        undiscoveredServiceTimer_->stop();
        // The attempt is cancelled first, so the dialog is no longer busy when the sheet appears
        // over it.
        doCancel();
        auto sheet = QSSheet::infoSheet();
        sheet->setHeading(tr("Couldn't find a computer named \"%@\"").toStdString(), name);
        sheet->setBody(tr("The connection could not be established, because Tamo was unable to find any computer on the "
                          "network with the Bonjour name \"%@\". You may want to make sure that it is powered on, "
                          "and has not changed its computer name.")
                           .toStdString(),
                       name);
        sheet->setHostWindow(window());
        sheet->showSheet();
    }
}

// ---- Dialog state ----

void TAConnectionWindowController::updateGuiForConnectionState() {
    // A hidden window is not updated. Code that fills the fields before the window is shown must
    // therefore set the Connect button itself, as updatePasswordIfPossible() does.
    if (!isWindowLoaded() || !window()->isVisible()) {
        VLOG_DEBUG("ignoring updateGuiForConnectionState because window is already closed.");
        return;
    }
    const auto state = connection() ? connection()->connectionState() : TAConnectionState::Disconnected;
    // Ready counts as busy because a connection waiting for its Bonjour name is in that state: the
    // fields must be locked and the button must offer Stop while the name is resolved.
    const bool busy = connection() && (state == TAConnectionState::Ready || state == TAConnectionState::Connecting);
    btnConnect_->setEnabled(!busy && isPopulated());
    recentModel_->setEnabled(!busy);
    favoritesModel_->setEnabled(!busy);
    tabView_->setEnabled(!busy);
    rendezvousBrowserController_->setEnabled(!busy);
    // The address and user stay locked after the attempt in the noneditable mode, while the
    // password can be changed for another try.
    txtAddress_->setEnabled(!busy && !noneditableMode_);
    txtUsername_->setEnabled(!busy && !noneditableMode_);
    txtPassword_->setEnabled(!busy);
    if (cbUseKeychainOverride_) cbUseKeychainOverride_->setEnabled(!busy);
    btnCancel_->setText(busy ? tr("Stop") : tr("Cancel"));
    if (busy) {
        const bool hasHost = connection()->shortcut() && connection()->shortcut()->hostname();
        const std::string progress = connection()->progressString();
        // The connection's own progress text comes first. Without one, a hostname means that
        // connecting has begun, and a missing hostname that the Bonjour name is still being
        // resolved.
        startProgressIndicatorWithMessage(!progress.empty() ? progress
                                          : hasHost        ? tr("Connecting...").toStdString()
                                                           : tr("Resolving Bonjour network address...").toStdString());
    } else {
        stopProgressIndicator();
    }
}

void TAConnectionWindowController::startProgressIndicatorWithMessage(const std::string& message) {
    if (progressIndicator_) progressIndicator_->setVisible(true);
    if (txtProgress_) txtProgress_->setText(QString::fromStdString(message));
}

void TAConnectionWindowController::stopProgressIndicator() {
    if (progressIndicator_) progressIndicator_->setVisible(false);
    if (txtProgress_) txtProgress_->clear();
}

// ---- Cancel and close ----

void TAConnectionWindowController::answerOutstandingQuestionWithCancel() {
    // The connection's thread must never wait on a dialog that went away.
    if (gui_->lock.tryLockWhenCondition(kLockAwaitingPassword)) {
        endSheet(sheetIncorrectPassword_);
        gui_->lock.unlockWithCondition(kLockPasswordGiven);
    }
    if (gui_->lock.tryLockWhenCondition(kLockAwaitingFingerprint)) {
        // The result has to be written before the unlock, since the waiting thread reads it as
        // soon as the condition changes.
        gui_->result = TAConnectGUI::kFingerprintCancel;
        endSheet(sheetNewFingerprint_);
        gui_->lock.unlockWithCondition(kLockFingerprintGiven);
    }
}

void TAConnectionWindowController::doCancel(QObject*) {
    // The lookups are stopped first, so that no answer starts the connection that is being
    // cancelled.
    if (resolver_) resolver_->stop();
    if (undiscoveredServiceTimer_) undiscoveredServiceTimer_->stop();
    netService_.reset();
    // With a connection this is Stop: the attempt ends and the dialog stays with its fields
    // filled. Without one it is Cancel: the dialog closes and the fields are emptied.
    if (auto c = connection()) {
        // Read before setState(), which changes the state it tests. Ready means that connect() has
        // not started the connection yet.
        const bool started = c->connectionState() != TAConnectionState::Ready;
        c->setState(TAConnectionState::DisconnectRequested);
        // No thread ends a connection that never started (a Bonjour name
        // still resolving): it ends here.
        if (!started) c->connectionFailedWithErrorMessage({});
        // This must follow the disconnect request, as the woken thread would otherwise go on with
        // its login. The local pointer c keeps the connection alive until the end of this block.
        answerOutstandingQuestionWithCancel();
        endSheet(sheetFirstUse_);
        gui_->setConnection({});
        setConnection(nullptr);
    } else {
        closeAndEmptyInputFields();
    }
    // The next attempt then builds its shortcut from the fields or from a selected favourite, and
    // takes nothing over from this one.
    shortcut_.reset();
    updateGuiForConnectionState();
    if (disabled_) close();
}

void TAConnectionWindowController::closeAndEmptyInputFields() {
    close();
    // Emptying the fields would otherwise count as typing and set off lookups and completions on a
    // dialog that has just closed.
    fillingFields_ = true;
    txtAddress_->setEditText({});
    txtUsername_->setEditText({});
    txtPassword_->clear();
    fillingFields_ = false;
}

void TAConnectionWindowController::windowWillClose() {
    if (resolver_) resolver_->stop();
    if (undiscoveredServiceTimer_) undiscoveredServiceTimer_->stop();
    netService_.reset();
    if (auto c = connection()) {
        // Closing in the middle of an attempt ends it. As in doCancel(), the request comes before
        // the answer, so that a thread waiting on a sheet wakes up to find it.
        c->setState(TAConnectionState::DisconnectRequested);
        answerOutstandingQuestionWithCancel();
        setConnection(nullptr);
    }
    gui_->setConnection({});
    shortcut_.reset();
    // The dialog object can outlive its window, so the lists are let go here and not only in the
    // destructor.
    OrrowfellConnectionHistory::sharedHistory().removeObserver(this);
    if (auto* list = favorites()) list->removeObserver(this);
    VLOG_DEBUG("windowShouldClose return");
    TAWindowController::windowWillClose();
}

// ---- The connection's notifications ----

void TAConnectionWindowController::tamoConnectionStateChanged(TAConnection& c) {
    VLOG_DEBUG("got conn state %d", c.state());
    if (c.connectionState() == TAConnectionState::Connected) {
        auto shortcut = c.shortcut();
        // Built from the shortcut and not from the fields, which the user or a list may have
        // changed by now. It includes a port other than 22, so that later lookups for the same
        // text find the entry.
        const std::string address = addressOfShortcut(*shortcut);
        const std::string user = shortcut->username().value_or("");
        OrrowfellConnectionHistory::sharedHistory().addHostname(address, user);
        // A password is saved only after it has led to a connection, and only if the keychain is
        // in use, the authentication type is not 1 and there is a password to save.
        if (shouldUseKeychain() && c.authType() != 1 && shortcut->password() && !shortcut->password()->empty())
            TAKeychain::savePassword(*shortcut->password(), address, user, std::nullopt);
        QSUserDefaults::standardUserDefaults().setObject(PlistValue(address), kLastUsedAddressKey);
        gui_->setConnection({});
        // The dialog must let go of the connection before it closes. windowWillClose() asks any
        // connection it still finds to disconnect, which would end the one that has just come up.
        setConnection(nullptr);
        endSheet(sheetFirstUse_);
        closeAndEmptyInputFields();
    } else if (c.connectionState() == TAConnectionState::Disconnected) {
        gui_->setConnection({});
        // A connection that ends as Disconnected gets no error sheet; it goes through the base
        // class's exit handling like one that failed.
        TAWindowController::tamoConnectionWillExit(c);
    }
    updateGuiForConnectionState();
}

void TAConnectionWindowController::tamoConnectionWillExit(TAConnection& c) {
    // The error is shown before the base class handles the exit, because the message and the port
    // are read from connection().
    if (c.connectionState() == TAConnectionState::UnableToConnect) displayConnectionError();
    gui_->setConnection({});
    TAWindowController::tamoConnectionWillExit(c);
    updateGuiForConnectionState();
}

void TAConnectionWindowController::tamoConnectionProgressChanged(TAConnection& c) {
    // The text is copied now, so the posted block does not need the connection, only the dialog
    // through a weak pointer. If the attempt was cancelled meanwhile, the late text is dropped and
    // does not bring the progress bar back.
    QSMainThread::perform([self = std::weak_ptr(std::static_pointer_cast<TAConnectionWindowController>(shared_from_this())),
                           text = c.progressString()] {
        auto dialog = self.lock();
        if (!dialog || !dialog->connection()) return;
        dialog->startProgressIndicatorWithMessage(text);
    });
}

void TAConnectionWindowController::displayConnectionError() {
    std::string message = connection() ? connection()->errorMessage() : std::string();
    if (message.empty()) message = tr("An unknown error occurred. The connection could not be established.").toStdString();
    // A question or the install progress may still be on screen. They are taken down first, so
    // that the failure sheet is the only one on the window.
    endSheet(sheetIncorrectPassword_);
    endSheet(sheetNewFingerprint_);
    endSheet(sheetFirstUse_);
    showConnectionFailureSheetWithMessage(message);
}

void TAConnectionWindowController::showConnectionFailureSheetWithMessage(const std::string& message) {
    QSMainThread::assertInMainThread(__FILE__, __LINE__);
    auto sheet = QSSheet::cautionSheet();
    sheet->setHeading(tr("Connection failed").toStdString());
    sheet->setIdentifier(std::string("connection failed"));
    const std::optional<int> port = connection() && connection()->shortcut() ? connection()->shortcut()->port() : std::nullopt;
    // No port means 22. A port such as 2222 changes the advice for a refused connection: the user
    // is asked to check the port, while port 22 leads to the help page on turning on Remote Login.
    const int portNumber = port.value_or(22);
    const bool otherPort = portNumber != 0 && portNumber != 22;
    // The kind of failure is recognised by its text, here by the whole message and further down by
    // its ending. Changing either text sends that failure to the general branch at the end.
    if (message == TAConnection::kConnectionRefusedText) {
        if (otherPort) {
            sheet->setBody(
                tr("The connection was refused by the remote machine.\n\nNormally, the most common reason for this is "
                   "that Remote Login connections are not enabled on the remote computer. However, in this case Tamo has "
                   "noticed that you have specified a non-standard port number (%d). Although advanced users can use "
                   "a non-standard SSH port in some cases, you may wish to check that your setup is correct for the "
                   "port number specified.\n")
                    .toStdString(),
                portNumber);
        } else {
            sheet->setHelpButtonPage(std::string("connection_refused.html"), std::nullopt);
            sheet->setHeading(tr("Connection refused").toStdString());
            sheet->setBody(
                tr("The connection was refused by the remote machine.\n\nThe most common reason for this is that "
                   "Remote Login connections are not enabled on the remote computer. If you suspect this may be the case, "
                   "you can use the help button below to see instructions for enabling them. (It only takes a "
                   "moment.)\n")
                    .toStdString());
        }
    } else if (message.ends_with("nodename nor servname provided, or not known")) {
        sheet->setHeading(tr("Remote Computer Not Found").toStdString());
        sheet->setBody(tr("Tamo was not able to find a remote computer named \"%@\". Please double-check your entry in the "
                          "\"Remote computer's address or host name\" field below.\n")
                           .toStdString(),
                       inputAddress());
    } else {
        // The message goes in as an argument and not as the format, so a percent sign in it is
        // shown as it stands.
        sheet->setBody("%@", message);
    }
    sheet->setHostWindow(window());
    sheet->setTarget(this);
    // The action is given by name, so it has to change together with the method
    // doConnectionFailureOk().
    sheet->setAction("doConnectionFailureOk");
    VLOG_DEBUG("got connection failure: %@", message);
    sheet->showSheet();
}

void TAConnectionWindowController::doConnectionFailureOk(QObject*) {
    // The controls are brought up to date from the event loop shortly after the button press,
    // unless the dialog is gone by then.
    QTimer::singleShot(100, this, [self = weak_from_this(), this] {
        if (!self.expired()) updateGuiForConnectionState();
    });
}

// ---- Sheets ----

void TAConnectionWindowController::endSheet(QPointer<QDialog>& sheet) {
    if (!sheet) return;
    QDialog* dialog = sheet;
    // The sheets' rejected handlers test this pointer, so it is emptied before the dialog is
    // hidden: a sheet ended from here is not taken for one the user dismissed. Deletion is put off
    // because the call can come from a button inside the sheet.
    sheet = nullptr;
    dialog->hide();
    dialog->deleteLater();
}

namespace {
// A window-modal dialog on the host from a form.
template <typename Form>
QDialog* makeSheet(QWidget* host, Form& form) {
    auto* dialog = new QDialog(host, Qt::Sheet);
    form.setupUi(dialog);
    dialog->setWindowModality(Qt::WindowModal);
    return dialog;
}
}  // namespace

bool TAConnectionWindowController::showIncorrectPasswordSheet() {
    // Returning false tells the waiting thread that no sheet will answer, and it then cancels the
    // connection itself.
    if (!isWindowLoaded() || !connection()) return false;
    auto shortcut = connection()->shortcut();
    // A script waiting on this login runs unattended: the refused login ends
    // the attempt, and the script hears why.
    if (shortcut->hasConnectionFailedHandler()) {
        // The message is set before returning, because the caller's next step is to ask for the
        // disconnect, and the reason has to be in place by then.
        connection()->setErrorMessage(qsFormat(tr("The remote computer at %@ did not accept the login for username "
                                                  "\"%@\".")
                                                   .toStdString(),
                                               shortcut->bonjourNameOrHostname(), shortcut->username().value_or("")));
        return false;
    }
    Ui::ConnectionPasswordSheetForm form;
    // The form holds only pointers to widgets that belong to the dialog, so it may go out of scope
    // at the end. Later steps find the entry field again by its object name.
    sheetIncorrectPassword_ = makeSheet(window(), form);
    form.txtIncorrectPasswordMessage->setText(QString::fromStdString(
        qsFormat(tr("The remote computer at %@ did not accept your password. Please re-enter your password for username "
                    "\"%@\".")
                     .toStdString(),
                 shortcut->bonjourNameOrHostname(), shortcut->username().value_or(""))));
    form.txtIncorrectPasswordReentry->clear();
    connect(form.btnIncorrectPasswordTryAgain, &QPushButton::clicked, this, [this] { doIncorrectPasswordTryAgain(); });
    connect(form.btnIncorrectPasswordCancel, &QPushButton::clicked, this, [this] { doIncorrectPasswordCancel(); });
    connect(sheetIncorrectPassword_, &QDialog::rejected, this, [this] {
        // Dismissing the sheet with Escape counts as cancel. Without this the connection's thread
        // would keep waiting for an answer.
        if (sheetIncorrectPassword_) doIncorrectPasswordCancel();
    });
    setIdentifier(std::string(kPasswordSheetIdentifier));
    // open() returns at once. A blocking call would hold the connection's thread in
    // performAndWait() for as long as the sheet is up, before it starts to wait on the lock.
    sheetIncorrectPassword_->open();
    form.txtIncorrectPasswordReentry->setFocus();
    return true;
}

void TAConnectionWindowController::doIncorrectPasswordTryAgain(QObject*) {
    // The check raises if no password is being waited for. Without it, the next line could block
    // the main thread on a condition that does not come.
    if (gui_->lock.condition() != kLockAwaitingPassword) TA_RAISE(kPasswordLockText);
    gui_->lock.lockWhenCondition(kLockAwaitingPassword);
    if (auto* entry = sheetIncorrectPassword_ ? sheetIncorrectPassword_->findChild<QLineEdit*>("txtIncorrectPasswordReentry")
                                              : nullptr;
        entry && connection())
        connection()->shortcut()->setPassword(entry->text().toStdString());
    endSheet(sheetIncorrectPassword_);
    gui_->lock.unlockWithCondition(kLockPasswordGiven);
    setIdentifier(std::string(kIdentifier));
    updateGuiForConnectionState();
}

void TAConnectionWindowController::doIncorrectPasswordCancel(QObject*) {
    if (gui_->lock.condition() != kLockAwaitingPassword) TA_RAISE(kPasswordLockText);
    gui_->lock.lockWhenCondition(kLockAwaitingPassword);
    // Asked for before the unlock, so the thread finds the request when it wakes and does not take
    // the old password for a new one.
    if (connection()) connection()->setState(TAConnectionState::DisconnectRequested);
    endSheet(sheetIncorrectPassword_);
    gui_->lock.unlockWithCondition(kLockPasswordGiven);
    // The question has been answered by now, so the try-lock inside doCancel() does not find it
    // pending and answers nothing twice.
    doCancel();
    setIdentifier(std::string(kIdentifier));
}

bool TAConnectionWindowController::showFingerprintSheet(const std::string& fingerprint, bool didChange) {
    // Returning false makes verifyFingerprint() report cancel, so a host key is not accepted
    // without having been shown.
    if (!isWindowLoaded() || !connection()) return false;
    Ui::ConnectionFingerprintSheetForm form;
    sheetNewFingerprint_ = makeSheet(window(), form);
    QFont bold = form.txtNewFingerprintHeading->font();
    bold.setBold(true);
    form.txtNewFingerprintHeading->setFont(bold);
    form.txtNewFingerprint->setText(QString::fromStdString(fingerprint));
    // A changed host key gets a red warning, and Return presses Stop. For a key seen for the first
    // time, Return accepts and saves it.
    if (didChange) {
        form.txtNewFingerprintHeading->setText(tr("Warning: IT IS POSSIBLE THAT SOMEONE IS DOING SOMETHING NASTY!"));
        QPalette red = form.txtNewFingerprintHeading->palette();
        red.setColor(QPalette::WindowText, Qt::red);
        form.txtNewFingerprintHeading->setPalette(red);
        form.txtNewFingerprintDetails->setText(tr(
            "The fingerprint of the remote computer (shown above) is different from the fingerprint which Tamo has "
            "previously saved. This will happen when the remote computer's operating system has been reinstalled, or "
            "the owner has otherwise updated the fingerprint. If that's not the case, this warning means that "
            "somebody is eavesdropping on your connection right now! It really does happen. If you are uncertain, "
            "press \"Stop\" and contact the remote computer's owner.\n\nOtherwise, press \"Accept\" or \"Accept and Save\" "
            "to continue with the new fingerprint."));
        form.btnNewFingerprintCancel->setDefault(true);
    } else {
        form.txtNewFingerprintHeading->setText(tr("Do you want to accept and save the remote computer's fingerprint?"));
        form.txtNewFingerprintDetails->setText(tr(
            "The fingerprint above was returned by the remote computer. A fingerprint is a code that proves the "
            "identity of the remote computer.\n\nPress \"Accept and Save\" to store this fingerprint. Tamo will use "
            "the saved fingerprint to verify future connections automatically.\n\nPress \"Accept\" to continue this "
            "connection without saving the fingerprint."));
        form.btnNewFingerprintAcceptAndSave->setDefault(true);
    }
    connect(form.btnNewFingerprintAcceptAndSave, &QPushButton::clicked, this, [this] { doAcceptAndSaveNewFingerprint(); });
    connect(form.btnNewFingerprintAccept, &QPushButton::clicked, this, [this] { doAcceptNewFingerprint(); });
    connect(form.btnNewFingerprintCancel, &QPushButton::clicked, this, [this] { doCancelNewFingerprint(); });
    connect(form.btnFingerprintHelp, &QPushButton::clicked, this, [this] { doFingerprintHelp(); });
    connect(sheetNewFingerprint_, &QDialog::rejected, this, [this] {
        // Escape counts as refusal. The pointer is already empty when one of the buttons has ended
        // the sheet, so the question is not answered a second time.
        if (sheetNewFingerprint_) doCancelNewFingerprint();
    });
    sheetNewFingerprint_->open();
    return true;
}

void TAConnectionWindowController::processFingerprintSheetResult(int result) {
    // Both accept buttons end here. The condition is checked first, for the same reason as in the
    // password sheet, and the result is stored while the lock is held, before the thread is woken
    // to read it.
    if (gui_->lock.condition() != kLockAwaitingFingerprint) TA_RAISE(kFingerprintLockText);
    gui_->lock.lockWhenCondition(kLockAwaitingFingerprint);
    verifyFingerprintResult_ = result;
    gui_->result = result;
    endSheet(sheetNewFingerprint_);
    gui_->lock.unlockWithCondition(kLockFingerprintGiven);
}

void TAConnectionWindowController::doAcceptAndSaveNewFingerprint(QObject*) {
    processFingerprintSheetResult(TAConnectGUI::kFingerprintAcceptAndSave);
}

void TAConnectionWindowController::doAcceptNewFingerprint(QObject*) {
    processFingerprintSheetResult(TAConnectGUI::kFingerprintAcceptOnce);
}

void TAConnectionWindowController::doCancelNewFingerprint(QObject*) {
    // Cancel answers the waiting thread itself.
    doCancel();
}

void TAConnectionWindowController::doFingerprintHelp(QObject*) { TAAppDelegate::showHelpPage("fingerprints.html"); }

void TAConnectionWindowController::showFirstUseSheet() {
    // A second request while the sheet is open is ignored, so there is just one sheet for the
    // progress updates to find. No thread waits for it, so unlike the other two sheets it leaves
    // the lock alone.
    if (!isWindowLoaded() || !connection() || sheetFirstUse_) return;
    Ui::ConnectionFirstUseSheetForm form;
    sheetFirstUse_ = makeSheet(window(), form);
    form.imgFirstUse->setPixmap(QIcon::fromTheme("system-software-install").pixmap(48, 48));
    connect(form.btnFirstUseCancel, &QPushButton::clicked, this, [this] { doCancelFirstUseInstall(); });
    connect(form.btnFirstUseHelp, &QPushButton::clicked, this, [this] { doFirstInstallHelp(); });
    connect(sheetFirstUse_, &QDialog::rejected, this, [this] {
        // Dismissing the sheet stops the whole attempt, as its Cancel button does. An end from
        // code has emptied the pointer and does not come here.
        if (sheetFirstUse_) doCancelFirstUseInstall();
    });
    sheetFirstUse_->open();
}

void TAConnectionWindowController::updateFirstUseInstallCompletionPercentage(double percentage) {
    // Updates are posted from the connection's thread and can arrive after the sheet has been
    // ended; those are dropped.
    if (!sheetFirstUse_) return;
    auto* bar = sheetFirstUse_->findChild<QProgressBar*>("piFirstUse");
    auto* text = sheetFirstUse_->findChild<QLabel*>("txtFirstUseProgress");
    // Rounds to the nearest whole percent: 41.4 gives 41 and 41.6 gives 42. The bar and the text
    // share the value, so they agree.
    const int rounded = int(percentage + 0.5);
    if (bar) {
        bar->setMaximum(100);
        bar->setValue(rounded);
    }
    if (text)
        text->setText(QString::fromStdString(
            qsFormat(tr("Preparing remote system...(%d%% complete)").toStdString(), rounded)));
}

void TAConnectionWindowController::endFirstUseSheet() { endSheet(sheetFirstUse_); }

void TAConnectionWindowController::doCancelFirstUseInstall(QObject*) {
    // The sheet is ended first, then doCancel() asks the connection to disconnect and lets go of
    // it.
    endSheet(sheetFirstUse_);
    doCancel();
}

void TAConnectionWindowController::doFirstInstallHelp(QObject*) {
    TAAppDelegate::showHelpPage("first_time_connections.html");
}
