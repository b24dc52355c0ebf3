/*
 * Keeps a live, sorted list of the services a QSServiceBrowser reports and shows it in a table.
 * The browser's callbacks change services_ between the model's begin and end calls, and the model
 * reads that same vector, so the table follows the list without a copy. A count per name decides
 * when a row goes. The search starts in the constructor, before awakeFromNib has supplied the
 * widgets, so the outlets are checked before use. Updates and double clicks go out through the
 * notification center.
 */
#include "interface-kit/QSBonjourBrowserController.h"

#include <algorithm>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTableView>

#include "foundation/QSNotificationCenter.h"
#include "foundation/VarendalLogger.h"
#include "interface-kit/QSNibTable.h"

int QSBonjourServicesModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a row of this flat list, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(services_.size());
}

QVariant QSBonjourServicesModel::data(const QModelIndex& index, int role) const {
    // Rejects an index whose row lies outside the list, so the subscript below stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid) || role != Qt::DisplayRole) return {};
    return QString::fromStdString(services_[static_cast<std::size_t>(index.row())].name);
}

QVariant QSBonjourServicesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (section != 0 || orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return tr("Servers");
}

QSBonjourBrowserController::QSBonjourBrowserController(std::unique_ptr<QSServiceBrowser> browser, QObject* parent)
    : QObject(parent),
      browser_(browser ? std::move(browser) : std::make_unique<QSAvahiServiceBrowser>()),
      model_(new QSBonjourServicesModel(services_, this)) {
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
    // The delegate must be in place before the search starts, or a callback made during that call
    // would be lost.
    browser_->setDelegate(this);
    browser_->searchForServicesOfType(kServiceType, "");
}

QSBonjourBrowserController::~QSBonjourBrowserController() {
    // Detached before stopping, so that stop() cannot call back into a controller that is being
    // destroyed.
    browser_->setDelegate(nullptr);
    browser_->stop();
    QSNotificationCenter::defaultCenter().removeObserver(this);
}

void QSBonjourBrowserController::awakeFromNib(QWidget* root) {
    tblServers_ = QSNib::outlet<QTableView>(root, "tblServers");
    txtSearching_ = QSNib::outlet<QLabel>(root, "txtSearching");
    piSearching_ = QSNib::outlet<QProgressBar>(root, "piSearching");
    if (tblServers_) {
        tblServers_->setModel(model_);
        tblServers_->setSelectionMode(QAbstractItemView::SingleSelection);
        tblServers_->setSelectionBehavior(QAbstractItemView::SelectRows);
        // The table passes itself as the sender, which is what tableDoubleClicked checks for; with
        // this as context, the connection ends with the controller.
        connect(tblServers_, &QTableView::doubleClicked, this, [this] { tableDoubleClicked(tblServers_); });
    }
    // The search may have reported before the outlets existed, so the widgets are brought up to
    // date now.
    updateUI();
}

std::optional<QSNetService> QSBonjourBrowserController::selectedService() const {
    if (!tblServers_ || !tblServers_->selectionModel()) return std::nullopt;
    auto rows = tblServers_->selectionModel()->selectedRows();
    if (rows.isEmpty() || rows.front().row() >= count()) return std::nullopt;
    return services_[static_cast<std::size_t>(rows.front().row())];
}

int QSBonjourBrowserController::indexOfServiceNamed(const std::string& name) const {
    auto it = std::find_if(services_.begin(), services_.end(), [&](const auto& s) { return s.name == name; });
    return it == services_.end() ? -1 : static_cast<int>(it - services_.begin());
}

std::optional<QSNetService> QSBonjourBrowserController::serviceNamed(const std::string& name) const {
    int i = indexOfServiceNamed(name);
    if (i < 0) return std::nullopt;
    return services_[static_cast<std::size_t>(i)];
}

void QSBonjourBrowserController::tableDoubleClicked(QObject* sender) {
    if (!sender || sender != tblServers_) return;
    QSNotificationCenter::defaultCenter().postNotificationName(
        QSBonjourBrowserControllerHostTableDoubleClickedNotification, sender);
}

void QSBonjourBrowserController::setEnabled(bool flag) {
    QWidget* host = tblServers_ ? tblServers_->parentWidget() : nullptr;
    if (!host) {
        VLOG_ALWAYS("View fubar case ZTY-782HB1. Ignored. ENable/disable may not work for Bonjour browser UI.");
        return;
    }
    if (flag) {
        // Deleting the cover clears the QPointer, so a later disable builds a new one. When there
        // is no cover this deletes null, which does nothing.
        delete cover_.data();
        tblServers_->setEnabled(true);
        return;
    }
    // Repeated disabling keeps the one cover, so a single enable undoes it.
    if (cover_) return;
    tblServers_->setEnabled(false);
    // A plain widget over the table's area swallows clicks meant for it.
    auto* cover = new QWidget(host);
    cover->setObjectName("coverViewForDisabling");
    cover->setAttribute(Qt::WA_NoSystemBackground);
    cover->setGeometry(host->rect());
    // A child added to a parent that is already visible stays hidden until shown; raising it then
    // puts it above the table.
    cover->show();
    cover->raise();
    cover_ = cover;
}

void QSBonjourBrowserController::selectRow(int row) {
    if (!tblServers_) return;
    QModelIndex index = model_->index(row);
    tblServers_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    tblServers_->scrollTo(index);
}

// Picks a row in three steps: the first name that starts with the text, else the name sharing the
// longest beginning, else the place where the text would sort. With alpha, beta and delta, "be"
// picks beta at once; "dex" shares two letters with delta and picks it; "c" shares none, two names
// sort before it, so row 2, delta, is chosen. Empty text is a prefix of every name and picks row
// 0.
void QSBonjourBrowserController::updateSelectionForTypedString(const QString& typed) {
    if (services_.empty()) {
        QApplication::beep();
        return;
    }
    QString text = typed.toLower();
    int chosen = -1, longest = 0;
    for (int i = 0; i < count(); ++i) {
        QString name = QString::fromStdString(services_[static_cast<std::size_t>(i)].name).toLower();
        if (name.startsWith(text)) {
            chosen = i;
            break;
        }
        int common = 0;
        while (common < name.size() && common < text.size() && name[common] == text[common]) ++common;
        // Strictly greater, so the earlier row wins a tie and a name sharing nothing is not
        // chosen.
        if (common > longest) {
            longest = common;
            chosen = i;
        }
    }
    if (chosen < 0) {
        // No name shares even a first letter: the row where the text would sort.
        int place = 0;
        for (const auto& s : services_)
            if (collator_.compare(QString::fromStdString(s.name), typed) < 0) ++place;
        // Text sorting after every name would give a row past the end, so it is held to the last
        // one.
        chosen = std::min(place, count() - 1);
    }
    selectRow(chosen);
}

void QSBonjourBrowserController::updateUI() {
    if (piSearching_) piSearching_->setVisible(searching_);
    if (txtSearching_) txtSearching_->setText(searching_ ? tr("Looking for servers...") : QString());
    if (tblServers_) tblServers_->viewport()->update();
    QSNotificationCenter::defaultCenter().postNotificationName(QSBonjourBrowserControllerDidUpdateNotification, this);
}

int QSBonjourBrowserController::adjustCountForService(const QSNetService& service, int delta) {
    // A name not yet in the map starts at 0. Two finds bring it to 2, and two removals return 1
    // and then 0.
    return serviceCounts_[service.name] += delta;
}

void QSBonjourBrowserController::handleError(int code) {
    auto* box = new QMessageBox(QMessageBox::Warning, tr("An error occurred browsing the local network."),
                                tr("Bonjour error %1").arg(code), QMessageBox::Ok,
                                tblServers_ ? tblServers_->window() : nullptr);
    box->setObjectName("bonjourErrorAlert");
    // open() returns at once, so the box must delete itself when closed; without a table it has no
    // parent to do so.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

void QSBonjourBrowserController::netServiceBrowserWillSearch() {
    searching_ = true;
    updateUI();
}

void QSBonjourBrowserController::netServiceBrowserDidStopSearch() {
    searching_ = false;
    updateUI();
}

void QSBonjourBrowserController::netServiceBrowserDidNotSearch(int errorCode) {
    searching_ = false;
    handleError(errorCode);
}

void QSBonjourBrowserController::netServiceBrowserDidFindService(const QSNetService& service, bool moreComing) {
    // A service already in the list gets no second row, but it is still counted below.
    if (std::find(services_.begin(), services_.end(), service) == services_.end()) {
        QString name = QString::fromStdString(service.name);
        // Finds the first name that sorts after the new one, so names that compare equal keep
        // their order of arrival. Adding "Beta" to alpha, beta and gamma gives row 2, since case
        // is ignored.
        auto at = std::upper_bound(services_.begin(), services_.end(), name, [this](const QString& n, const auto& s) {
            return collator_.compare(n, QString::fromStdString(s.name)) < 0;
        });
        int row = static_cast<int>(at - services_.begin());
        // The model must announce the row before the vector changes and confirm it afterwards, or
        // attached views would lose track of their rows and selection.
        model_->beginInsertRows({}, row, row);
        services_.insert(at, service);
        model_->endInsertRows();
    }
    adjustCountForService(service, +1);
    // During a burst of finds the refresh and its notification wait for the last one.
    if (!moreComing) updateUI();
}

void QSBonjourBrowserController::netServiceBrowserDidRemoveService(const QSNetService& service, bool moreComing) {
    // A name announced on two interfaces stays until both withdraw it.
    if (adjustCountForService(service, -1) == 0) {
        // Dropping the entry at zero keeps names that have gone from piling up in the map.
        serviceCounts_.erase(service.name);
        auto it = std::find(services_.begin(), services_.end(), service);
        if (it != services_.end()) {
            int row = static_cast<int>(it - services_.begin());
            model_->beginRemoveRows({}, row, row);
            services_.erase(it);
            model_->endRemoveRows();
        }
    }
    if (!moreComing) updateUI();
}
