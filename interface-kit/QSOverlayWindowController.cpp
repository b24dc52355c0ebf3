/*
 * Drives one overlay window built from the nib table and keeps itself alive while it is shown.
 * Each showWindow() adds a hold that one close() releases, so calls should pair up, although the
 * first close() already closes the window. If the nib is missing, the controller exists without a
 * window and its methods do nothing.
 */
#include "interface-kit/QSOverlayWindowController.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWidget>

#include "interface-kit/QSNibTable.h"
#include "interface-kit/QSWindowRegistry.h"

std::shared_ptr<QSOverlayWindowController> QSOverlayWindowController::sharedController() {
    static auto shared = controller();
    return shared;
}

std::shared_ptr<QSOverlayWindowController> QSOverlayWindowController::controller() {
    // The private constructor is out of std::make_shared's reach, and shared_from_this() needs a
    // shared_ptr owner.
    return std::shared_ptr<QSOverlayWindowController>(new QSOverlayWindowController);
}

QSOverlayWindowController::QSOverlayWindowController() {
    if (auto nib = QSNibTable::shared().nibNamed(kNibName)) {
        window_ = nib->instantiate();
        textField_ = QSNib::outlet<QLabel>(window_, "textField");
    }
}

QSOverlayWindowController::~QSOverlayWindowController() { delete window_.data(); }

void QSOverlayWindowController::showWindow(QObject*) {
    if (!window_) return;
    // Only the first showing fits the window to the screen; later ones keep its geometry.
    if (!hasShownWindow_) {
        hasShownWindow_ = true;
        if (QScreen* primary = QGuiApplication::primaryScreen()) window_->setGeometry(primary->availableGeometry());
    }
    window_->show();
    holds_.push_back(shared_from_this());
}

void QSOverlayWindowController::close() {
    if (!holds_.empty()) {
        // Released later, because this may be the last hold and window_ is still used below.
        qsReleaseAtEndOfEvent(std::move(holds_.back()));
        holds_.pop_back();
    }
    if (window_) window_->close();
}

std::string QSOverlayWindowController::stringValue() const {
    return textField_ ? textField_->text().toStdString() : std::string();
}

void QSOverlayWindowController::setStringValue(const std::string& text) {
    if (!textField_) return;
    // The shadow follows the text's shape; a translucent window recomputes it when repainted.
    textField_->setText(QString::fromStdString(text));
    textField_->repaint();
    if (window_) window_->update();
}

void QSOverlayWindowController::setFont(const QFont& font) {
    if (textField_) textField_->setFont(font);
}
