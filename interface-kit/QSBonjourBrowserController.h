// The SSH servers that announce themselves on the local network, shown in
// a hosts table sorted by name with a searching indicator. The connection
// window's form holds the table ("tblServers"), the searching message
// ("txtSearching") and spinner ("piSearching"); the controller takes them
// when it wakes. The list is observable through servicesModel()'s rows.
// Main thread only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractListModel>
#include <QCollator>
#include <QObject>
#include <QPointer>

#include "interface-kit/QSServiceBrowser.h"

class QLabel;
class QProgressBar;
class QTableView;
class QWidget;

inline constexpr const char* QSBonjourBrowserControllerHostTableDoubleClickedNotification =
    "QSBonjourBrowserControllerHostTableDoubleClickedNotification";
inline constexpr const char* QSBonjourBrowserControllerDidUpdateNotification =
    "QSBonjourBrowserControllerDidUpdateNotification";

// The hosts table's model: one row per found service, its name in every
// column. It adapts the controller's list and keeps nothing of its own.
class QSBonjourServicesModel : public QAbstractListModel {
    Q_OBJECT
public:
    QSBonjourServicesModel(const std::vector<QSNetService>& services, QObject* parent)
        : QAbstractListModel(parent), services_(services) {}
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    friend class QSBonjourBrowserController;
    const std::vector<QSNetService>& services_;  // the controller's
};

class QSBonjourBrowserController : public QObject, private QSServiceBrowserDelegate {
    Q_OBJECT
public:
    static constexpr const char* kServiceType = "_ssh._tcp";

    // Starts searching at once; without a browser, through Avahi.
    explicit QSBonjourBrowserController(std::unique_ptr<QSServiceBrowser> browser = nullptr,
                                        QObject* parent = nullptr);
    ~QSBonjourBrowserController() override;

    // Takes the outlets under `root` and sets up the hosts table.
    void awakeFromNib(QWidget* root);

    std::optional<QSNetService> selectedService() const;
    // Exact, case-sensitive; -1 when none.
    int indexOfServiceNamed(const std::string& name) const;
    std::optional<QSNetService> serviceNamed(const std::string& name) const;
    int count() const { return static_cast<int>(services_.size()); }
    std::vector<QSNetService> services() const { return services_; }
    QSBonjourServicesModel* servicesModel() const { return model_; }
    bool searching() const { return searching_; }
    QWidget* coverViewForDisabling() const { return cover_; }

    void tableDoubleClicked(QObject* sender);
    void setEnabled(bool flag);
    void updateSelectionForTypedString(const QString& typed);
    void updateUI();
    int adjustCountForService(const QSNetService& service, int delta);
    void handleError(int code);

private:
    void netServiceBrowserWillSearch() override;
    void netServiceBrowserDidStopSearch() override;
    void netServiceBrowserDidNotSearch(int errorCode) override;
    void netServiceBrowserDidFindService(const QSNetService& service, bool moreComing) override;
    void netServiceBrowserDidRemoveService(const QSNetService& service, bool moreComing) override;
    void selectRow(int row);

    QPointer<QTableView> tblServers_;
    QPointer<QLabel> txtSearching_;
    QPointer<QProgressBar> piSearching_;
    QPointer<QWidget> cover_;  // held by the table's parent while disabled
    std::unique_ptr<QSServiceBrowser> browser_;
    std::vector<QSNetService> services_;  // sorted by name
    QSBonjourServicesModel* model_;       // a child of the controller
    QCollator collator_;                  // localized, case-insensitive
    std::map<std::string, int> serviceCounts_;
    bool searching_ = false;
};
