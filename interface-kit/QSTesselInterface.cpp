/*
 * Answers Tessel's requests for user interaction with Qt widgets. The confirmation, the notice and
 * the file panel run their own event loop and return only when the user is done, while a debug
 * message puts up a sheet and does not wait for it. The other calls pass a warning on, measure
 * text, or read the keyboard and clipboard.
 */
#include "interface-kit/QSTesselInterface.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMessageBox>

#include "interface-kit/QSDangerWindowController.h"
#include "interface-kit/QSSheet.h"
#include "interface-kit/QSTextAdditions.h"

namespace {
// What a measured rectangle gets beyond its text's height.
constexpr double kResizeRectSlack = 4;
}

bool QSTesselInterface::modalConfirm(const std::string& text) {
    QMessageBox box(QMessageBox::Question, QObject::tr("Please Confirm:"), QString::fromStdString(text),
                    QMessageBox::Ok | QMessageBox::Cancel);
    // Return therefore confirms; Cancel, Escape or closing the box gives false.
    box.setDefaultButton(QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok;
}

void QSTesselInterface::modalInform(const std::string& text) {
    QMessageBox box(QMessageBox::Information, QObject::tr("Please Be Informed:"), QString::fromStdString(text),
                    QMessageBox::Ok);
    box.exec();
}

void QSTesselInterface::msg(const std::string& text) {
    // The sheet holds itself until it ends, so this local pointer may go. Without an active window
    // the host is null and the sheet opens on its own.
    auto sheet = QSSheet::infoSheet();
    sheet->setHeading("%@", QObject::tr("Debug Message").toStdString());
    // Passed as an argument, so percent signs in the text are not read as formats.
    sheet->setBody("%@", text);
    sheet->setHostWindow(QApplication::activeWindow());
    sheet->showSheet();
}

void QSTesselInterface::warn(const std::string& text) { QSDangerWindowController::postWarning("%@", text); }

std::optional<std::string> QSTesselInterface::chooseFile(bool files, bool folders, const std::string& message) {
    QFileDialog panel;
    panel.setLabelText(QFileDialog::Accept, QObject::tr("Choose"));
    panel.setWindowTitle(QString::fromStdString(message));
    panel.setFileMode(folders && !files ? QFileDialog::Directory : QFileDialog::ExistingFile);
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return std::nullopt;
    return panel.selectedFiles().front().toStdString();
}

QSRect QSTesselInterface::verticallyResizeRect(const QSRect& rect, const std::string& text) {
    QSRect out = rect;
    // Text measuring 32 at this width gives a height of 36; origin and width stay as they came.
    out.height = qsTextHeightForWidth(QString::fromStdString(text), QApplication::font(), rect.width) +
                 kResizeRectSlack;
    return out;
}

std::uint32_t QSTesselInterface::carbonModifiers(Qt::KeyboardModifiers modifiers) {
    std::uint32_t bits = 0;
    if (modifiers & Qt::ControlModifier) bits |= Tessel::kCommandKeyBit;
    if (modifiers & Qt::AltModifier) bits |= Tessel::kOptionKeyBit;
    if (modifiers & Qt::MetaModifier) bits |= Tessel::kControlKeyBit;
    return bits;
}

std::uint32_t QSTesselInterface::currentKeyModifiers() {
    // Asks the window system for the keys held now, not those of the last event Qt handled.
    return carbonModifiers(QGuiApplication::queryKeyboardModifiers());
}

std::string QSTesselInterface::clipboardPlainText() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text().toStdString() : std::string();
}
