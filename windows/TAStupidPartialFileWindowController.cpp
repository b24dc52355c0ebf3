/*
 * Fills a small window about one partially transferred file. The path given at construction serves
 * both as the represented object and as the source of the title, text and icon, which are set once
 * the window has loaded.
 */
#include "windows/TAStupidPartialFileWindowController.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

#include "foundation/QSFormat.h"
#include "foundation/VarendalUtilities.h"
#include "interface-kit/QSNibTable.h"

std::shared_ptr<TAStupidPartialFileWindowController> TAStupidPartialFileWindowController::controllerWithPath(
    const std::string& path) {
    return QSWindowController::controller<TAStupidPartialFileWindowController>(path);
}

// No connection is passed, so this window observes none, and the nib is named outright instead of
// being derived from the class.
TAStupidPartialFileWindowController::TAStupidPartialFileWindowController(std::string path)
    : TAWindowController(nullptr, std::string("StupidPartialFileWindow")), path_(std::move(path)) {
    // Reads path_, because the parameter has already been moved from.
    setRepresentedObject(QString::fromStdString(path_));
}

void TAStupidPartialFileWindowController::windowDidLoad() {
    QWidget* w = window();
    const std::string name = lastPathComponent(path_);
    w->setWindowTitle(QString::fromStdString(qsFormat(tr("Partial File: %@").toStdString(), name)));
    // Each outlet is checked, so a nib without one of these widgets merely loses that part.
    if (auto* details = QSNib::outlet<QLabel>(w, "txtDetails"))
        details->setText(QString::fromStdString(qsFormat(
            tr("The file \"%@\" is a partially transferred file.\n\nIf you download the same file to the same "
               "location, you will be able to resume the file transfer.")
                .toStdString(),
            name)));
    if (auto* icon = QSNib::outlet<QLabel>(w, "imgIcon"))
        icon->setPixmap(QFileIconProvider().icon(QFileInfo(QString::fromStdString(path_))).pixmap(64, 64));
    // Passing this as the context ends the link when the controller is destroyed.
    if (auto* close = QSNib::outlet<QPushButton>(w, "btnClose"))
        connect(close, &QPushButton::clicked, this, [this] { doClose(); });
}

void TAStupidPartialFileWindowController::adjustFrameForUserPreferences() {
    // The base class places the frame first and cascade() then adjusts it; both run inside
    // withoutSavingFrames.
    withoutSavingFrames([this] {
        QSWindowController::adjustFrameForUserPreferences();
        cascade();
    });
}

void TAStupidPartialFileWindowController::doClose(QObject*) { close(); }
