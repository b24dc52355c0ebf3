#include "shell/TAMainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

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
    layout->addStretch();
    setCentralWidget(central);
    resize(fontMetrics().averageCharWidth() * 60, fontMetrics().height() * 18);
}

void TAMainWindow::closeEvent(QCloseEvent* event) {
    // The quit request decides; when it quits, the application ends the window.
    event->ignore();
    if (quitRequest_) quitRequest_();
}
