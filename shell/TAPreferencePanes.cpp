/*
 * Builds the General, Warnings and Security preference panes and moves values between their
 * controls and the user defaults. A pane's factory sets up the form, then attaches a controller
 * that finds its widgets by name and connects their signals. Each Show event of the view runs
 * updateUI, which reads the stored values afresh, so changes made elsewhere appear the next time
 * the pane is shown. General and Warnings store a change at once, while Security keeps a chosen
 * key path in memory and stores it only after the key has been read and its passphrase saved.
 */
#include "shell/TAPreferencePanes.h"

#include <filesystem>

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QLineEdit>
#include <QPushButton>

#include "foundation/QSNotificationCenter.h"
#include "foundation/QSUserDefaults.h"
#include "interface-kit/QSNibTable.h"
#include "interface-kit/QSSheet.h"
#include "interface-kit/VarendalSheet.h"
#include "platform/files/SpecialFolders.h"
#include "platform-services/keychain/VarendalKeychain.h"
#include "session/SSHKeyImporter.h"
#include "shell/TAAppDelegate.h"
#include "windows/TAPrefs.h"
#include "tasks/TATaskList.h"
#include "ui_GeneralPreferences.h"
#include "ui_SecurityPreferences.h"
#include "ui_WarningsPreferences.h"

namespace {

QSUserDefaults& defaults() { return QSUserDefaults::standardUserDefaults(); }

// A view built from its form with its controller as a child.
template <typename Form, typename Controller>
QWidget* makePaneView() {
    // The order matters: setupUi must create the widgets before the controller's constructor looks
    // them up by name. The form object holds only pointers, so it may go out of scope here. The
    // view owns the controller as its child and deletes it with itself, which is why the result of
    // new is not kept.
    auto* view = new QWidget;
    Form form;
    form.setupUi(view);
    new Controller(view);
    return view;
}

}  // namespace

// ---- Base ----

QSPreferencesPaneController::QSPreferencesPaneController(QWidget* view) : QObject(view), view_(view) {
    // The filter calls the pure virtual updateUI, so the view must not be shown until the derived
    // constructor has finished. makePaneView ensures this by returning the view still hidden.
    view->installEventFilter(this);
}

QWidget* QSPreferencesPaneController::window() const { return view_->window(); }

bool QSPreferencesPaneController::eventFilter(QObject* watched, QEvent* event) {
    // Only a Show of the pane's own view refreshes the controls. The event is then passed on to
    // the base class, so the view still handles it as usual.
    if (watched == view_ && event->type() == QEvent::Show) updateUI();
    return QObject::eventFilter(watched, event);
}

// ---- General ----

OrrowfellPreferencePane GeneralPreferencesPaneController::pane() {
    // The last member is a maker function, so the widgets are built when it is called and not when
    // the pane is described.
    return {"General", tr("General"), QIcon::fromTheme("preferences-system"),
            [] { return makePaneView<Ui::GeneralPreferencesForm, GeneralPreferencesPaneController>(); }};
}

GeneralPreferencesPaneController::GeneralPreferencesPaneController(QWidget* view) : QSPreferencesPaneController(view) {
    // These names must match the object names in the form, since the pointers are used below
    // without a null test.
    cbShowInvisibleFiles_ = QSNib::outlet<QCheckBox>(view, "cbShowInvisibleFiles");
    cbUseAlternatingRowColors_ = QSNib::outlet<QCheckBox>(view, "cbUseAlternatingRowColors");
    cbStartWithLastUsedInfo_ = QSNib::outlet<QCheckBox>(view, "cbStartWithLastUsedInfo");
    popFontSize_ = QSNib::outlet<QComboBox>(view, "popFontSize");
    popDownloadDestination_ = QSNib::outlet<QComboBox>(view, "popDownloadDestination");
    popMaxSimultaneousTransfers_ = QSNib::outlet<QComboBox>(view, "popMaxSimultaneousTransfers");

    // The size is stored as item data, so updateUI can find an item by its number whatever the
    // translated label says. Sizes 9 to 16 give indexes 0 to 7.
    for (int size = kMinimumFontSize; size <= kMaximumFontSize; ++size)
        popFontSize_->addItem(tr("%1 point").arg(size), size);
    // The order here must agree with the item constants in the header: the chosen folder is 0, the
    // separator takes index 1, the system folder is 2 and the choice of another folder is 3. The
    // first item is left blank because updateUI fills in its text, icon and tooltip.
    popDownloadDestination_->addItem(QString());
    popDownloadDestination_->insertSeparator(1);
    popDownloadDestination_->addItem(tr("System Downloads Folder"));
    popDownloadDestination_->addItem(tr("Other…"));
    popMaxSimultaneousTransfers_->addItem(tr("No limit"), 0);
    for (int count : {1, 2, 3, 4, 6, 8}) popMaxSimultaneousTransfers_->addItem(QString::number(count), count);

    // Each control writes its value only when it differs from the stored one.
    const auto writeBool = [](const char* key, bool value) {
        if (defaults().boolForKey(key) != value) defaults().setBool(value, key);
    };
    // The handlers use clicked and activated, which Qt emits for user actions only. The setChecked
    // and setCurrentIndex calls in updateUI therefore never write a value back.
    connect(cbShowInvisibleFiles_, &QCheckBox::clicked, this, [writeBool](bool on) {
        writeBool(TAAppDelegate::kShowInvisibleFilesKey, on);
        // Posted after the write, so an observer that reads the default gets the new value. It is
        // sent on each click, even when the stored value was already the same.
        QSNotificationCenter::defaultCenter().postNotificationName(TADisplayPreferencesDidChangeNotification, nullptr);
    });
    connect(cbUseAlternatingRowColors_, &QCheckBox::clicked, this,
            [writeBool](bool on) { writeBool(kAlternatingRowsKey, on); });
    connect(cbStartWithLastUsedInfo_, &QCheckBox::clicked, this,
            [writeBool](bool on) { writeBool("startWithLastUsedConnectionInformation", on); });
    connect(popFontSize_, &QComboBox::activated, this, [this] {
        // The default is a double but the items hold whole numbers, which a double represents
        // exactly, so the comparison below is reliable.
        const double size = popFontSize_->currentData().toInt();
        if (defaults().doubleForKey(kFontSizeKey) != size) defaults().setDouble(size, kFontSizeKey);
    });
    connect(popMaxSimultaneousTransfers_, &QComboBox::activated, this, [this] {
        const std::int64_t count = popMaxSimultaneousTransfers_->currentData().toInt();
        if (defaults().integerForKey(TATaskList::kMaxSimultaneousTransfersKey) != count)
            defaults().setInteger(count, TATaskList::kMaxSimultaneousTransfersKey);
    });
    // Choosing item 0, the folder already in use, needs no action. Both other choices end in
    // updateUI, which selects item 0 again, so the pop-up does not stay on a command item.
    connect(popDownloadDestination_, &QComboBox::activated, this, [this](int index) {
        if (index == kSystemDownloadsItem) useDefaultDownloadLocation();
        else if (index == kOtherFolderItem) showDownloadDestinationSheet();
    });
}

void GeneralPreferencesPaneController::updateUI() {
    cbShowInvisibleFiles_->setChecked(defaults().boolForKey(TAAppDelegate::kShowInvisibleFilesKey));
    cbUseAlternatingRowColors_->setChecked(defaults().boolForKey(kAlternatingRowsKey));
    // Truncates and clamps the stored size so that findData always finds an item: 20 becomes 16 at
    // index 7, and 0 becomes 9 at index 0.
    const int size = std::clamp(int(defaults().doubleForKey(kFontSizeKey)), kMinimumFontSize, kMaximumFontSize);
    popFontSize_->setCurrentIndex(popFontSize_->findData(size));
    // An absent or empty preferred path falls back to the desktop folder, so item 0 has a folder
    // to describe.
    std::string folder = TAPrefs::getPreferredDownloadPathWithCreateFlag(false).value_or("");
    if (folder.empty()) folder = tamo::files::userDesktopFolder(false);
    const QString path = QString::fromStdString(folder);
    // The item shows only the last path component, so /srv/files/incoming reads as incoming. The
    // tooltip set below carries the full path.
    popDownloadDestination_->setItemText(kChosenFolderItem, QString::fromStdString(std::filesystem::path(folder).filename()));
    popDownloadDestination_->setItemIcon(kChosenFolderItem, std::filesystem::exists(folder)
                                                                ? QFileIconProvider().icon(QFileInfo(path))
                                                                : QIcon::fromTheme("folder"));
    popDownloadDestination_->setItemData(kChosenFolderItem, path, Qt::ToolTipRole);
    popDownloadDestination_->setCurrentIndex(kChosenFolderItem);
    cbStartWithLastUsedInfo_->setChecked(defaults().boolForKey("startWithLastUsedConnectionInformation"));
    const int limit = int(defaults().integerForKey(TATaskList::kMaxSimultaneousTransfersKey));
    // Values below 1 count as no limit and match the item whose data is 0. A number that has no
    // item, such as 5, also selects index 0, and the stored value is left as it is.
    const int index = popMaxSimultaneousTransfers_->findData(limit < 1 ? 0 : limit);
    popMaxSimultaneousTransfers_->setCurrentIndex(index >= 0 ? index : 0);
}

void GeneralPreferencesPaneController::useDefaultDownloadLocation(QObject*) {
    // Removes the stored folder instead of writing a path, so updateUI shows what TAPrefs returns
    // without one.
    defaults().removeObjectForKey(TAPrefs::kDownloadDirectoryKey);
    updateUI();
}

void GeneralPreferencesPaneController::showDownloadDestinationSheet(QObject*) {
    auto* panel = new QFileDialog(window(), tr("Choose"));
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly);
    panel->setLabelText(QFileDialog::Accept, tr("Choose"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // Passing this as the context drops the connection if the pane is destroyed while the dialog
    // is open. The panel can still be read here because WA_DeleteOnClose defers its deletion.
    connect(panel, &QFileDialog::finished, this, [this, panel](int result) {
        if (result == QDialog::Accepted && !panel->selectedFiles().isEmpty())
            defaults().setObject(PlistValue(panel->selectedFiles().first().toStdString()), TAPrefs::kDownloadDirectoryKey);
        // Runs after a cancel too, to move the pop-up from the command item back to the current
        // folder.
        updateUI();
    });
    panel->open();
}

// ---- Warnings ----

namespace {
// Ties a check box, by its name in the form, to its default. A negative onValue marks a default
// with the opposite sense of the box: ticked means the stored flag is false.
struct WarningBox {
    const char* outlet;
    const char* key;
    std::int64_t onValue;  // written when turned on (0 when off); -1: a "don't warn" flag
};
// The constructor and updateUI both walk this table, so a row is all that a further box in the
// form needs.
constexpr WarningBox kWarningBoxes[] = {
    {"cbWarnOnMove", "maxNumberOfItemsToMoveWithoutWarning", 1},
    {"cbWarnOnCopy", "maxNumberOfItemsToCopyWithoutWarning", 1},
    {"cbWarnOnTrash", "maxNumberOfItemsToTrashWithoutWarning", 1},
    {"cbWarnOnManyWindows", "maxNumberOfNewWindowsToCreateWithoutWarning", 8},
    {"cbWarnOnInvisibleFileDownload", "dontWarnWhenDownloadingInvisibleFiles", -1},
    {"cbWarnOnAliasSymlinkDownload", "dontWarnWhenDownloadingAliasOrSymbolicLink", -1},
};
}  // namespace

OrrowfellPreferencePane WarningsPreferencesPaneController::pane() {
    return {"Warnings", tr("Warnings"), QIcon::fromTheme("dialog-warning"),
            [] { return makePaneView<Ui::WarningsPreferencesForm, WarningsPreferencesPaneController>(); }};
}

WarningsPreferencesPaneController::WarningsPreferencesPaneController(QWidget* view) : QSPreferencesPaneController(view) {
    for (const auto& box : kWarningBoxes)
        if (auto* check = QSNib::outlet<QCheckBox>(view, box.outlet))
            connect(check, &QCheckBox::clicked, this, [box](bool on) {
                // Ticking cbWarnOnManyWindows stores 8 and clearing it stores 0, whereas ticking
                // cbWarnOnAliasSymlinkDownload stores false.
                if (box.onValue < 0) defaults().setBool(!on, box.key);
                else defaults().setInteger(on ? box.onValue : 0, box.key);
            });
}

void WarningsPreferencesPaneController::updateUI() {
    // The reverse of the constructor's mapping. Any count above 0 shows as ticked, so a stored 5
    // does too, though ticking would write 1 or 8.
    for (const auto& box : kWarningBoxes)
        if (auto* check = QSNib::outlet<QCheckBox>(view(), box.outlet))
            check->setChecked(box.onValue < 0 ? !defaults().boolForKey(box.key) : defaults().integerForKey(box.key) > 0);
}

// ---- Security ----

OrrowfellPreferencePane SecurityPreferencesPaneController::pane() {
    return {"Security", tr("Security"), QIcon::fromTheme("security-high", QIcon::fromTheme("dialog-password")),
            [] { return makePaneView<Ui::SecurityPreferencesForm, SecurityPreferencesPaneController>(); }};
}

SecurityPreferencesPaneController::SecurityPreferencesPaneController(QWidget* view) : QSPreferencesPaneController(view) {
    txtKeyFile_ = QSNib::outlet<QLineEdit>(view, "txtKeyFile");
    if (auto* choose = QSNib::outlet<QPushButton>(view, "btnSelectKeyFile"))
        connect(choose, &QPushButton::clicked, this, [this] { selectKeyFile(); });
    if (auto* import = QSNib::outlet<QPushButton>(view, "btnImportToKeychain"))
        connect(import, &QPushButton::clicked, this, [this] { importToKeychain(); });
    // Comes after the txtKeyFile_ lookup because setKeyFilePath also fills that field.
    setKeyFilePath(defaults().stringForKey(kKeyFilePathKey).value_or(""));
}

void SecurityPreferencesPaneController::updateUI() { willBecomeCurrentPreferenceClient(); }

void SecurityPreferencesPaneController::willBecomeCurrentPreferenceClient() {
    // Looks for a default key only when no path is stored or chosen, so a user's choice is never
    // replaced. The break gives id_rsa precedence when both files exist. The path found is shown
    // but not stored.
    if (keyFilePath_.empty()) {
        const std::string ssh = tamo::files::homeFolder() + "/.ssh/";
        for (const char* name : {"id_rsa", "id_dsa"})
            if (std::filesystem::exists(ssh + name)) {
                setKeyFilePath(ssh + name);
                break;
            }
    }
    if (txtKeyFile_) txtKeyFile_->setText(QString::fromStdString(keyFilePath_));
}

// Changes only the path in memory and the text field. The default is written by importPassphrase,
// so a file chosen but not imported is forgotten with the controller.
void SecurityPreferencesPaneController::setKeyFilePath(std::string path) {
    keyFilePath_ = std::move(path);
    if (txtKeyFile_) txtKeyFile_->setText(QString::fromStdString(keyFilePath_));
}

void SecurityPreferencesPaneController::selectKeyFile(QObject*) {
    auto* panel = new QFileDialog(window(), tr("Choose a Private Key File"),
                                  QString::fromStdString(tamo::files::homeFolder() + "/.ssh"));
    panel->setFileMode(QFileDialog::ExistingFile);
    // Hidden entries are included because the .ssh folder and files in it may have names that
    // start with a dot.
    panel->setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    connect(panel, &QFileDialog::finished, this, [this, panel](int result) {
        if (result == QDialog::Accepted && !panel->selectedFiles().isEmpty())
            setKeyFilePath(panel->selectedFiles().first().toStdString());
    });
    panel->open();
}

void SecurityPreferencesPaneController::importToKeychain(QObject*) {
    // The sheet reports back through its target and a method name given as text. Renaming
    // passphraseEntrySheetDidEnd means changing this string as well, and the compiler will not
    // notice a mismatch.
    auto sheet = QSSheet::passwordEntrySheet();
    sheet->setHeading(tr("Enter the passphrase to decrypt this key file").toStdString());
    sheet->setBody(tr("The passphrase will be stored in the Keychain. Tamo will then be able to log into remote computers "
                      "using the key(s) contained in the key file.")
                       .toStdString());
    sheet->setHostWindow(window());
    sheet->setTarget(this);
    sheet->setAction("passphraseEntrySheetDidEnd");
    sheet->showSheet();
}

void SecurityPreferencesPaneController::passphraseEntrySheetDidEnd(QObject* sender) {
    auto* sheet = qobject_cast<QSSheet*>(sender);
    // A sender of another type or any result but OK ends the import with nothing saved. An OK
    // without a string goes on with an empty passphrase.
    if (!sheet || sheet->returnCode() != QSSheet::kReturnOk) return;
    importPassphrase(sheet->stringValue().value_or(""));
}

// Works in a fixed order: read the key, save the passphrase, then store the path. A failure at
// either of the first two steps returns early, so the stored path keeps its earlier value.
void SecurityPreferencesPaneController::importPassphrase(const std::string& passphrase) {
    SSHKeyImporter importer;
    importer.setKeyFilePaths({keyFilePath_});
    importer.setPassphrase(passphrase);
    if (!importer.readKey()) {
        // readKey is used only as a yes or no, so the message names both possible reasons in one
        // fixed text.
        VarendalSheet::showInfoSheetWithHeading(
            tr("Unable to decrypt key file").toStdString(),
            qsFormat(tr("Tamo was unable to decrypt the key file using the supplied passphrase: %@").toStdString(),
                     tr("the key file could not be read with this passphrase, or logging in with keys is off.")
                         .toStdString()),
            window());
        return;
    }
    // The entry is identified by the service and the local user name, not by the key file, so
    // importing another key uses the same identity.
    const auto status = VarendalKeychain::sharedKeychain().saveGenericPassword(passphrase, kPassphraseService,
                                                                               SSHKeyImporter::localUserName());
    if (status != 0) {
        VarendalSheet::showInfoSheetWithHeading(
            tr("Unable to save the passphrase in the keychain").toStdString(),
            qsFormat(tr("Tamo could not save the decryption passphrase in the keychain (error %d). Tamo will not be "
                        "able to use this key file.")
                         .toStdString(),
                     int(status)),
            window());
        return;
    }
    defaults().setObject(PlistValue(keyFilePath_), kKeyFilePathKey);
    VarendalSheet::showInfoSheetWithHeading(
        tr("Decryption passphrase saved successfully").toStdString(),
        tr("Tamo has successfully decrypted the key file and saved the passphrase to the Keychain. This key file can "
           "now be used to establish Tamo connections to remote computers. If you change your key file or its passphrase, "
           "you will need to import it to the Keychain again.")
            .toStdString(),
        window());
}
