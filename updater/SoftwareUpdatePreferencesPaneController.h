// The updater's preference pane: the update mode (off, check and ask,
// automatic with a countdown), whether prereleases are offered, when the
// last check happened, and Check Now, which is disabled while a check runs.
// A copy without an update feed or the maker's key says that it is updated
// some other way and offers none of these.
// Its view is a widget that the preferences window hosts (preferencePane()
// makes the record the window takes); the controller is owned by its view.
// Main thread only.
#pragma once

#include <optional>
#include <string>

#include <QObject>
#include <QPointer>
#include <QUrl>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;
class QSUserDefaults;
class QWidget;
class OrrowfellSoftwareUpdater;
struct OrrowfellPreferencePane;

class SoftwareUpdatePreferencesPaneController : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kIdentifier = "SoftwareUpdate";

    // The record by which the preferences window shows this pane; the
    // updater and the defaults outlive the window.
    static OrrowfellPreferencePane preferencePane(OrrowfellSoftwareUpdater& updater, QSUserDefaults& defaults);

    // The pane for `updater`, reading and writing `defaults`; its view is
    // made at once, is owned by the caller (or the window it is put in) and
    // owns the controller.
    SoftwareUpdatePreferencesPaneController(OrrowfellSoftwareUpdater& updater, QSUserDefaults& defaults,
                                            QWidget* parent = nullptr);
    ~SoftwareUpdatePreferencesPaneController() override;

    QString title() const { return tr("Software Update"); }
    QWidget* view() const { return view_; }
    // Shows the stored settings and the last check.
    void updateUI();
    // No help page yet.
    QUrl helpURL() const { return QUrl(QStringLiteral("file:///dev/null")); }

    // The text for the last check of the current feed: a date from after
    // 1975, or "Never.".
    static QString lastCheckText(const std::optional<double>& secondsSince2001);
    // What the pane says instead when this copy has no feed or no maker's key.
    static QString notConfiguredText();

public slots:
    void setValueForSender(QObject* sender);
    void checkNowButtonPressed();
    void softwareUpdaterDidStart();
    void softwareUpdaterDidStop();

private:
    OrrowfellSoftwareUpdater& updater_;
    QSUserDefaults& defaults_;
    QPointer<QWidget> view_;
    QButtonGroup* modes_ = nullptr;  // child of this
    QPointer<QLabel> status_;
    QPointer<QPushButton> checkNow_;
    QPointer<QCheckBox> prereleases_;
};
