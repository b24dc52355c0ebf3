/*
 * Shows the stages of a software update in one window with three layouts and hands the button
 * clicks to the updater. Each informUserThat method words one stage and passes it to
 * setWindowHeading, which fills the labels and buttons, picks the layout and brings the window up.
 * Between stages, setProgress, setProgressHeading and setSecondsUntilAutoContinue change single
 * parts of it. The buttons alter nothing here: they call updater_, which decides what follows. The
 * widget pointers are set in windowDidLoad, so methods ask for window() before they touch them.
 */
#include "updater/OrrowfellSoftwareUpdaterWindowController.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QStyle>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "foundation/QSDateAdditions.h"
#include "interface-kit/QSNibTable.h"
#include "interface-kit/QSSheet.h"
#include "ui_OrrowfellSoftwareUpdaterWindow.h"
#include "updater/OrrowfellSoftwareUpdater.h"

namespace {
// The bar counts in these steps, so archives larger than an int still show.
constexpr int kProgressSteps = 10000;
// Used both to look the form up and to register it; the two must agree for the constructor to find
// an earlier registration.
constexpr const char* kNibName = "OrrowfellSoftwareUpdaterWindow";
}  // namespace

// Answers the requests that the shown notes make for pictures and style sheets. The address is
// left unnamed because nothing is fetched from it; the request is merely counted. Kinds other than
// pictures get an empty value, which stands for no resource.
QVariant OrrowfellReleaseNotesView::loadResource(int type, const QUrl&) {
    ++refused_;
    if (type != QTextDocument::ImageResource) return {};
    // An empty picture, not the broken-image mark, where the notes wanted one.
    QImage nothing(1, 1, QImage::Format_ARGB32);
    // A new QImage has undefined pixels until it is filled.
    nothing.fill(Qt::transparent);
    return nothing;
}

// Reached when the view is asked to go to another source, as when a link is followed. Without a
// call to the base class the notes stay on display.
void OrrowfellReleaseNotesView::doSetSource(const QUrl&, QTextDocument::ResourceType) { ++refused_; }

// The width is the same throughout, so a change of layout alters the height alone unless setLayout
// has to grow the size. The last return serves values outside the enum.
QSize OrrowfellSoftwareUpdaterWindowController::contentSizeForLayout(Layout layout) {
    switch (layout) {
    case Layout::informationOnly: return {660, 143};
    case Layout::progress: return {660, 202};
    case Layout::releaseNotes: return {660, 480};
    }
    return {};
}

OrrowfellSoftwareUpdaterWindowController::OrrowfellSoftwareUpdaterWindowController() {
    // A second controller finds the form already in the shared table and does not register it
    // again.
    if (!QSNibTable::shared().nibNamed(kNibName)) registerNibs(QSNibTable::shared());
}

void OrrowfellSoftwareUpdaterWindowController::registerNibs(QSNibTable& table) {
    table.registerNib(kNibName, qsFormBuilder<Ui::OrrowfellSoftwareUpdaterWindowForm>());
}

// Finds the form's widgets by object name, so renaming one in the form needs the same change here.
// The other methods use these pointers without testing them one by one.
void OrrowfellSoftwareUpdaterWindowController::windowDidLoad() {
    QWidget* w = window();
    heading_ = QSNib::outlet<QLabel>(w, "headingTextField");
    details_ = QSNib::outlet<QLabel>(w, "detailsTextField");
    tabView_ = QSNib::outlet<QStackedWidget>(w, "tabView");
    progressHeading_ = QSNib::outlet<QLabel>(w, "progressHeadingTextField");
    progress_ = QSNib::outlet<QProgressBar>(w, "progressIndicator");
    progressDetails_ = QSNib::outlet<QLabel>(w, "progressDetailsTextField");
    autoContinue_ = QSNib::outlet<QLabel>(w, "autoContinueInfoTextField");
    icon_ = QSNib::outlet<QLabel>(w, "iconImageView");
    ok_ = QSNib::outlet<QPushButton>(w, "okButton");
    cancel_ = QSNib::outlet<QPushButton>(w, "cancelButton");
    aux_ = QSNib::outlet<QPushButton>(w, "auxButton");
    // This is a copy, so the bold setting has no effect until the font is set back on the label.
    QFont bold = heading_->font();
    bold.setBold(true);
    heading_->setFont(bold);
    // Falls back in steps: the application's icon, then the theme's update icon, then the style's
    // information icon.
    QIcon appIcon = QApplication::windowIcon();
    if (appIcon.isNull())
        appIcon = QIcon::fromTheme(QStringLiteral("system-software-update"),
                                   QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation));
    // The minimum width is known at load time, while the actual width is not settled until the
    // window has been laid out.
    int side = icon_->minimumWidth();
    icon_->setPixmap(appIcon.pixmap(side, side));
    // Made in code and without a parent; adding it to the layout below makes the scroll view's
    // widget its parent and owner. That widget must already have a layout in the form.
    releaseNotes_ = new OrrowfellReleaseNotesView;
    releaseNotes_->setObjectName(QStringLiteral("releaseNotesWebView"));
    QWidget* scroll = QSNib::outlet<QWidget>(w, "releaseNotesScrollView");
    scroll->layout()->addWidget(releaseNotes_);
    connect(ok_, &QPushButton::clicked, this, &OrrowfellSoftwareUpdaterWindowController::okButtonPressed);
    connect(cancel_, &QPushButton::clicked, this, &OrrowfellSoftwareUpdaterWindowController::cancelButtonPressed);
    connect(aux_, &QPushButton::clicked, this, &OrrowfellSoftwareUpdaterWindowController::auxButtonPressed);
    // Escape answers as an alert's Escape does: Cancel where there is one, else the only button.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), w);
    // Works wherever the keyboard focus is within this window.
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        // During a download Cancel is visible and gets the click. On the "up to date" notice
        // Cancel and the third button are hidden, so OK gets it. Using click() sends Escape down
        // the same path as the mouse.
        if (cancel_->isVisible() && cancel_->isEnabled()) cancel_->click();
        else if (!aux_->isVisible() && ok_->isVisible() && ok_->isEnabled()) ok_->click();
    });
}

void OrrowfellSoftwareUpdaterWindowController::showWindow(QObject* sender) {
    QWidget* w = window();
    if (!w) return;
    // Has to be read before the base class shows the window, after which it would be true in any
    // case.
    bool wasVisible = w->isVisible();
    QSWindowController::showWindow(sender);
    // Centres the window only as it appears. Each stage ends in showWindow, and a window the user
    // has moved must not jump back when the next stage begins.
    if (!wasVisible && w->screen()) {
        QRect screen = w->screen()->availableGeometry();
        QRect frame = w->frameGeometry();
        frame.moveCenter(screen.center());
        w->move(frame.topLeft());
    }
    w->raise();
}

void OrrowfellSoftwareUpdaterWindowController::hide() {
    // Asks whether the window is loaded first, so a controller that never showed one has nothing
    // to do.
    if (isWindowLoaded()) window()->hide();
}

// Visibility is settled before any size is taken, because the window's layout leaves hidden
// widgets out of its minimum size. Callers must have the window loaded.
void OrrowfellSoftwareUpdaterWindowController::setLayout(Layout layout) {
    layout_ = layout;
    QWidget* w = window();
    // The third button belongs to the release notes alone.
    aux_->setVisible(layout == Layout::releaseNotes);
    tabView_->setVisible(layout != Layout::informationOnly);
    // Page 0 of the stack holds the release notes, page 1 the progress bar.
    if (layout != Layout::informationOnly) tabView_->setCurrentIndex(layout == Layout::releaseNotes ? 0 : 1);
    // The sizes are those of the layout, grown where the fonts need more.
    QSize size = contentSizeForLayout(layout).expandedTo(w->layout()->minimumSize());
    // Read before the limits change, since setting a minimum or maximum size can resize the window
    // at once.
    QRect before = w->geometry();
    // The release notes may be resized between two limits. The other layouts get equal limits,
    // which fixes their size: 660 by 143 with a layout minimum of 700 by 130 becomes 700 by 143.
    if (layout == Layout::releaseNotes) {
        w->setMinimumSize(minimumReleaseNotesSize().expandedTo(w->layout()->minimumSize()));
        w->setMaximumSize(maximumReleaseNotesSize());
    } else {
        w->setMinimumSize(size);
        w->setMaximumSize(size);
    }
    // The top edge stays where it was.
    w->setGeometry(before.x(), before.y(), size.width(), size.height());
}

// The one path by which a stage reaches the window. Release notes win if both they and progress
// are asked for, and with neither the short layout is used. The progress arguments count only in
// the progress layout.
void OrrowfellSoftwareUpdaterWindowController::setWindowHeading(
    const QString& heading, const QString& details, const QString& okButtonTitle, const QString& cancelButtonTitle,
    const QString& auxButtonTitle, bool releaseNotesVisible, bool progressVisible, double progressValue,
    double progressMaxValue, const QString& progressHeading, const QString& progressDetails) {
    if (!window()) return;
    heading_->setText(heading);
    details_->setText(details);
    // An empty title disables OK but leaves it in place with its last text, so "Install Now" stays
    // on show, greyed, during the download. An empty Cancel title hides that button instead.
    if (!okButtonTitle.isEmpty()) ok_->setText(okButtonTitle);
    ok_->setEnabled(!okButtonTitle.isEmpty());
    if (!cancelButtonTitle.isEmpty()) cancel_->setText(cancelButtonTitle);
    // Done before setLayout, which measures the window with the buttons as they then stand.
    cancel_->setHidden(cancelButtonTitle.isEmpty());
    if (!auxButtonTitle.isEmpty()) aux_->setText(auxButtonTitle);
    if (releaseNotesVisible) {
        setLayout(Layout::releaseNotes);
    } else if (progressVisible) {
        setLayout(Layout::progress);
        // A maximum of 0, as the stages here pass, gives the moving bar until setProgress is
        // called with a real total.
        setProgress(progressValue, progressMaxValue);
        setProgressHeading(progressHeading.toStdString(), progressDetails.toStdString());
    } else {
        setLayout(Layout::informationOnly);
    }
    // Comes last, so the window appears with its new text and size.
    showWindow();
}

// Without an updater the name is empty and the sentences are still shown, with a gap in its place.
QString OrrowfellSoftwareUpdaterWindowController::appName() const {
    return updater_ ? QString::fromStdString(updater_->appName()) : QString();
}

QString OrrowfellSoftwareUpdaterWindowController::version() const {
    return updater_ ? QString::fromStdString(updater_->latestVersionString()) : QString();
}

// No OK title is given, so Cancel is the one button that can be pressed while the check runs.
void OrrowfellSoftwareUpdaterWindowController::informUserThatCheckIsInProgress() {
    setWindowHeading(tr("Checking for updates..."),
                     tr("%1 is checking to see if a newer version is available. You will have the option to download "
                        "and install any new version found.")
                         .arg(appName()),
                     {}, tr("Cancel"), {}, false, true, 0, 0, tr("Checking version information..."),
                     tr("Reading URL: %1").arg(updater_ ? QString::fromStdString(updater_->feedURL()) : QString()));
}

void OrrowfellSoftwareUpdaterWindowController::informUserThatNoUpdatesWereAvailable() {
    setWindowHeading(tr("%1 is up to date.").arg(appName()),
                     tr("You are already using the latest version of %1. No updates are available at this time.")
                         .arg(appName()),
                     tr("OK"), {}, {}, false, false, 0, 0, {}, {});
}

void OrrowfellSoftwareUpdaterWindowController::informUserThatUpdateIsAvailable() {
    // The window test is needed because the notes view is created in windowDidLoad. The notes go
    // in before the window is shown, and pictures they name end up in loadResource.
    if (window()) releaseNotes_->setHtml(updater_ ? QString::fromStdString(updater_->latestVersionReleaseNotes()) : QString());
    // Passing the three texts to one arg call fills the places in a single pass, so a "%2" inside
    // a name or version is not taken for a place.
    setWindowHeading(tr("A newer version of %1 is available.").arg(appName()),
                     tr("%1 %2 is now available. This is newer than the version you are currently using (%3). Would "
                        "you like to install the newer version now?")
                         .arg(appName(), version(),
                              updater_ ? QString::fromStdString(updater_->currentVersionString()) : QString()),
                     tr("Install Now"), tr("Later"), tr("Skip This Version"), true, false, 0, 0, {}, {});
}

// Starts with the moving bar and the download address below it; both can be replaced while data
// arrives, through setProgress and setProgressHeading.
void OrrowfellSoftwareUpdaterWindowController::informUserThatDownloadIsInProgress() {
    setWindowHeading(tr("Downloading %1 %2...").arg(appName(), version()),
                     tr("Please wait while the update is downloaded from the server. After the download is complete, "
                        "you will be able to install the update."),
                     {}, tr("Cancel"), {}, false, true, 0, 0, tr("Downloading..."),
                     updater_ ? QString::fromStdString(updater_->latestVersionDownloadURL()) : QString());
}

void OrrowfellSoftwareUpdaterWindowController::informUserThatDecompressionIsInProgress() {
    setWindowHeading(tr("Decompressing Update..."),
                     tr("Please wait a moment while the downloaded update is prepared for installation."), {},
                     tr("Cancel"), {}, false, true, 0, 0, tr("Decompressing..."), QString());
}

// Uses the short layout with two buttons, so this second question appears without the release
// notes.
void OrrowfellSoftwareUpdaterWindowController::informUserThatInstallationIsAvailable() {
    setWindowHeading(tr("%1 %2 is ready to install.").arg(appName(), version()),
                     tr("The updated version has been downloaded and is ready to install. This will automatically "
                        "quit the application, and then re-launch it after updating."),
                     tr("Install Update"), tr("Cancel"), {}, false, false, 0, 0, {}, {});
}

void OrrowfellSoftwareUpdaterWindowController::informUserThatInstallationIsInProgress() {
    setWindowHeading(tr("Installing Update..."),
                     tr("Please wait a moment while %1 is updated. It will then be quit and re-launched to activate "
                        "the new version.")
                         .arg(appName()),
                     {}, tr("Cancel"), {}, false, true, 0, 0, tr("Installing..."), QString());
}

// A known error gives its description as heading and its reason as details. Without an updater or
// an error a general sentence is shown with no details.
void OrrowfellSoftwareUpdaterWindowController::informUserThatAnErrorOccurred() {
    auto error = updater_ ? updater_->error() : std::nullopt;
    QString heading = error ? QString::fromStdString(error->localizedDescription()) : tr("Sorry, an unexpected error occurred.");
    QString details = error ? QString::fromStdString(error->reason) : QString();
    setWindowHeading(heading, details, tr("OK"), {}, {}, false, false, 0, 0, {}, {});
}

void OrrowfellSoftwareUpdaterWindowController::setProgress(double value, double maxValue) {
    if (!window()) return;
    // A total below 1 means it is unknown; this also keeps zero out of the division below.
    if (maxValue < 1) {
        progress_->setRange(0, 0);  // indeterminate
        return;
    }
    progress_->setRange(0, kProgressSteps);
    // Dividing first keeps the result within an int: 2500000000 of 5000000000 gives 0.5 and so
    // step 5000. A value above the total is held at the full 10000.
    progress_->setValue(static_cast<int>(std::min(value, maxValue) / maxValue * kProgressSteps));
}

void OrrowfellSoftwareUpdaterWindowController::setProgressHeading(const std::string& heading, const std::string& details) {
    if (!window()) return;
    progressHeading_->setText(QString::fromStdString(heading));
    progressDetails_->setText(QString::fromStdString(details));
}

void OrrowfellSoftwareUpdaterWindowController::setSecondsUntilAutoContinue(int seconds) {
    if (!window()) return;
    // Zero or less removes the line, which is how a countdown is taken off the window.
    if (seconds <= 0) autoContinue_->clear();
    else
        autoContinue_->setText(tr("The update will continue automatically in %1")
                                   .arg(QString::fromStdString(qs_elapsedTimeString(seconds, true))));
}

// Puts the results on a sheet of their own and leaves the update window as it is. Passing the
// texts as arguments to "%@" keeps a percent sign in them from being read as a format.
void OrrowfellSoftwareUpdaterWindowController::showUpdateResults(const std::string& heading, const std::string& body) {
    auto sheet = QSSheet::infoSheet();
    sheet->setHeading("%@", heading);
    sheet->setBody("%@", body);
    if (sheet->window()) sheet->window()->setWindowTitle(tr("Software Update"));
    sheet->showSheet();
}

// The same button reads "OK", "Install Now" or "Install Update", so the meaning of a click depends
// on the stage the updater is in.
void OrrowfellSoftwareUpdaterWindowController::okButtonPressed() {
    if (updater_) updater_->proceed();
}

// Also answers "Later" on the release notes, and Escape whenever Cancel is visible and enabled.
void OrrowfellSoftwareUpdaterWindowController::cancelButtonPressed() {
    if (updater_) updater_->cancel();
}

// Answers "Skip This Version", as the button is visible in the release notes layout alone.
void OrrowfellSoftwareUpdaterWindowController::auxButtonPressed() {
    if (updater_) updater_->performAuxiliaryAction();
}
