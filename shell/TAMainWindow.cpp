/*
 * Lays out the icon, name, version and a text list of connections, and refreshes that list on
 * connection notifications. The constructor does all the setup: menu, widgets from top to bottom,
 * then the observers, which reach updateConnectionsList through the event loop. A close is passed
 * to the callback given at construction, and the event itself is refused.
 */
#include "shell/TAMainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

#include "foundation/QSNotificationCenter.h"
#include "session/TAConnectionManager.h"
#include "shell/TAMainMenu.h"

namespace {
// The icon's side in the window, in the style's large-icon units.
constexpr int kIconScale = 2;
}

TAMainWindow::TAMainWindow(std::function<void()> quitRequest) : quitRequest_(std::move(quitRequest)) {
    setObjectName("TamoMainWindow");
    setWindowTitle(QApplication::applicationDisplayName());
    mainMenu_ = new TAMainMenu(menuBar());

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* icon = new QLabel(central);
    // With a style whose large icons are 32 pixels, the side is 64.
    const int side = style()->pixelMetric(QStyle::PM_LargeIconSize) * kIconScale;
    icon->setPixmap(QApplication::windowIcon().pixmap(side, side));
    icon->setAlignment(Qt::AlignCenter);
    auto* name = new QLabel(QApplication::applicationDisplayName(), central);
    name->setObjectName("applicationName");
    QFont big = name->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    name->setFont(big);
    name->setAlignment(Qt::AlignCenter);
    auto* version = new QLabel(tr("Version %1").arg(QApplication::applicationVersion()), central);
    version->setObjectName("applicationVersion");
    version->setAlignment(Qt::AlignCenter);
    version->setForegroundRole(QPalette::PlaceholderText);
    layout->addStretch();
    layout->addWidget(icon);
    layout->addWidget(name);
    layout->addWidget(version);
    // The open connections until their files windows show them.
    connections_ = new QLabel(central);
    connections_->setObjectName("connectionsList");
    connections_->setAlignment(Qt::AlignCenter);
    connections_->setWordWrap(true);
    layout->addWidget(connections_);
    layout->addStretch();
    auto& center = QSNotificationCenter::defaultCenter();
    for (const char* name : {TAConnectionListDidChangeNotification, TAConnectionConnectedNotification,
                             TAConnectionWillExitNotification})
        center.addObserver(this, name, nullptr, [this](const QSNotification&) {
            // Queued, so the label is touched on the window's own thread and after the poster has
            // returned. With the window as context, calls still waiting when it is destroyed are
            // dropped.
            QMetaObject::invokeMethod(this, [this] { updateConnectionsList(); }, Qt::QueuedConnection);
        });
    setCentralWidget(central);
    // Measured in the font: 7-pixel average characters and 16-pixel lines give 420 by 288.
    resize(fontMetrics().averageCharWidth() * 60, fontMetrics().height() * 18);
}

// The observers capture this, so they must not outlive the window.
TAMainWindow::~TAMainWindow() { QSNotificationCenter::defaultCenter().removeObserver(this); }

// Rebuilds the whole text from the manager's current list; with no connections the label is empty.
void TAMainWindow::updateConnectionsList() {
    QStringList lines;
    for (const auto& connection : TAConnectionManager::sharedManager().connections())
        lines << tr("%1: %2").arg(QString::fromStdString(connection->name()),
                                 QString::fromStdString(connection->stateString()));
    connections_->setText(lines.join('\n'));
}

void TAMainWindow::closeEvent(QCloseEvent* event) {
    // The quit request decides; when it quits, the application ends the window.
    event->ignore();
    if (quitRequest_) quitRequest_();
}
