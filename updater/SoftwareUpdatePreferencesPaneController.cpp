/*
 * Shows the update mode, the prerelease choice, the last check and a button that starts one. A
 * click on a choice goes to setValueForSender, which stores it in the defaults and calls updateUI;
 * that fills the widgets again from the defaults and the updater, so the pane keeps no copy of the
 * settings. Notifications from the updater change the same widgets, after a switch to the main
 * thread.
 */
#include "updater/SoftwareUpdatePreferencesPaneController.h"

#include <QApplication>
#include <QButtonGroup>
#include <QIcon>
#include <QStyle>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

#include "foundation/QSMainThread.h"
#include "foundation/QSNotificationCenter.h"
#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalLogger.h"
#include "interface-kit/QSDateText.h"
#include "interface-kit/QSNibTable.h"
#include "windows/OrrowfellPreferenceController.h"
#include "ui_SoftwareUpdatePreferencesPane.h"
#include "updater/OrrowfellSoftwareUpdater.h"

namespace {
// Dates before this are no real check: 1975-01-01 in seconds since 2001.
constexpr double k1975 = -820540800.0;
}  // namespace

// The order matters: the widgets and the button group exist before the observers are added, since
// a notification may come from another thread at once and updateUI uses them all.
SoftwareUpdatePreferencesPaneController::SoftwareUpdatePreferencesPaneController(OrrowfellSoftwareUpdater& updater,
                                                                                 QSUserDefaults& defaults,
                                                                                 QWidget* parent)
    : updater_(updater), defaults_(defaults) {
    view_ = new QWidget(parent);
    // The controller becomes a child of its own view, so deleting the view deletes it as well.
    // Nobody else has to hold it.
    setParent(view_);
    Ui::SoftwareUpdatePreferencesPaneForm form;
    form.setupUi(view_);
    status_ = form.statusMessageDisplay;
    checkNow_ = form.checkNowButton;
    prereleases_ = form.includePrereleaseVersionsCheckbox;
    modes_ = new QButtonGroup(this);
    // The ids 0, 1 and 2 are the values stored under kModeKey. Renumbering them would change the
    // meaning of settings already saved.
    modes_->addButton(form.modeOffButton, 0);
    modes_->addButton(form.modeAskButton, 1);
    modes_->addButton(form.modeAutomaticButton, 2);
    // idClicked and clicked come from the user's action and not from setChecked, so updateUI can
    // set the buttons without causing another store.
    connect(modes_, &QButtonGroup::idClicked, this, [this] { setValueForSender(modes_); });
    connect(prereleases_, &QCheckBox::clicked, this, [this] { setValueForSender(prereleases_); });
    connect(checkNow_, &QPushButton::clicked, this, &SoftwareUpdatePreferencesPaneController::checkNowButtonPressed);
    auto& center = QSNotificationCenter::defaultCenter();
    // State changes come on the thread that made them; the pane's are the main thread's.
    center.addObserver(this, OrrowfellSoftwareUpdater::kWillStartNotification, &updater_, [this](const QSNotification&) {
        QSMainThread::performAndWait([this] { softwareUpdaterDidStart(); });
    });
    center.addObserver(this, OrrowfellSoftwareUpdater::kDidStopNotification, &updater_, [this](const QSNotification&) {
        QSMainThread::performAndWait([this] { softwareUpdaterDidStop(); });
    });
    // Back to ready after a stop (an OK, a cancel) the button is free again as well.
    center.addObserver(this, OrrowfellSoftwareUpdater::kStateDidChangeNotification, &updater_,
                       [this](const QSNotification&) {
                           QSMainThread::performAndWait([this] { updateUI(); });
                       });
    updateUI();
}

// The observers captured this object's address, so they must be gone before it is.
SoftwareUpdatePreferencesPaneController::~SoftwareUpdatePreferencesPaneController() {
    QSNotificationCenter::defaultCenter().removeObserver(this);
}

OrrowfellPreferencePane SoftwareUpdatePreferencesPaneController::preferencePane(OrrowfellSoftwareUpdater& updater,
                                                                               QSUserDefaults& defaults) {
    // The closure keeps references to the updater and the defaults, so both must outlive the
    // returned pane description. Each call makes a new controller and hands out only its view,
    // which owns it.
    return {kIdentifier, tr("Software Update"),
            QIcon::fromTheme(QStringLiteral("system-software-update"),
                             QApplication::style()->standardIcon(QStyle::SP_BrowserReload)),
            [&updater, &defaults] { return (new SoftwareUpdatePreferencesPaneController(updater, defaults))->view(); }};
}

QString SoftwareUpdatePreferencesPaneController::lastCheckText(const std::optional<double>& secondsSince2001) {
    // The bound itself counts as never. A date of 1970-01-01 is -978307200, below -820540800, and
    // so reads as "Never" too.
    if (!secondsSince2001 || *secondsSince2001 <= k1975) return tr("Last check: Never.");
    PlistDate date{*secondsSince2001};
    return tr("Last check: %1").arg(QSDateStyle{QSDateStyle::Medium, true}.format(date.timePoint()));
}

QString SoftwareUpdatePreferencesPaneController::notConfiguredText() {
    return tr("This copy of %1 is not set up to update itself: it is updated by the system's package manager, or "
              "by installing a new version by hand.")
        .arg(QApplication::applicationDisplayName().isEmpty() ? QStringLiteral("Tamo") : QApplication::applicationDisplayName());
}

// Can be called at any time on the main thread, as it only reads the settings and the updater's
// state. When the updater is not configured it returns early and leaves the checked choices as
// they were.
void SoftwareUpdatePreferencesPaneController::updateUI() {
    if (!view_) return;
    // Without a feed or the maker's key no check can work: the pane says
    // so and offers none.
    const bool configured = updater_.isConfigured();
    for (auto* button : modes_->buttons()) button->setEnabled(configured);
    prereleases_->setEnabled(configured);
    if (!configured) {
        status_->setText(notConfiguredText());
        checkNow_->setEnabled(false);
        return;
    }
    // A stored number without a button, such as 7, gives a null pointer here and leaves the
    // present selection alone.
    if (auto* button = modes_->button(static_cast<int>(defaults_.integerForKey(OrrowfellSoftwareUpdater::kModeKey))))
        button->setChecked(true);
    std::optional<double> last;
    // Check dates are kept per feed address, so after a change of feed the text says "Never" until
    // that feed has an entry. An entry that is not a date is treated as absent.
    if (auto dates = defaults_.dictionaryForKey(OrrowfellSoftwareUpdater::kLastCheckDatesKey)) {
        auto it = dates->find(updater_.feedURL());
        if (it != dates->end() && it->second.isDate()) last = it->second.asDate()->secondsSince2001;
    }
    status_->setText(lastCheckText(last));
    prereleases_->setChecked(defaults_.boolForKey(OrrowfellSoftwareUpdater::kIncludePrereleasesKey));
    // The button is on only in the four states where no check is under way; in the others it stays
    // off, so a second check cannot be started from here.
    auto state = updater_.state();
    checkNow_->setEnabled(state == OrrowfellSoftwareUpdater::kReady || state == OrrowfellSoftwareUpdater::kError ||
                          state == OrrowfellSoftwareUpdater::kCancelled || state == OrrowfellSoftwareUpdater::kFinished);
}

// The sender is compared by address, and one that matches neither control stores nothing. The
// closing updateUI shows what the defaults now hold.
void SoftwareUpdatePreferencesPaneController::setValueForSender(QObject* sender) {
    if (sender == modes_) defaults_.setInteger(modes_->checkedId(), OrrowfellSoftwareUpdater::kModeKey);
    else if (sender == prereleases_)
        defaults_.setBool(prereleases_->isChecked(), OrrowfellSoftwareUpdater::kIncludePrereleasesKey);
    updateUI();
}

// The button is not disabled here; the updater's start notification does that through
// softwareUpdaterDidStart.
void SoftwareUpdatePreferencesPaneController::checkNowButtonPressed() { updater_.performManualCheck(); }

void SoftwareUpdatePreferencesPaneController::softwareUpdaterDidStart() {
    VLOG_DEBUG("softwareUpdaterDidStart:");
    if (checkNow_) checkNow_->setEnabled(false);
}

// Keeps to the same rule as updateUI: without a configured updater the button stays off even after
// a stop.
void SoftwareUpdatePreferencesPaneController::softwareUpdaterDidStop() {
    VLOG_DEBUG("softwareUpdaterDidStop:");
    if (checkNow_) checkNow_->setEnabled(updater_.isConfigured());
}
