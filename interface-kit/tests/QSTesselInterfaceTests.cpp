/*
 * Runs Tessel's interface calls against a live Qt application and checks what comes back. The
 * confirmation test drives a real message box, while the rectangle and modifier tests compare
 * returned values directly.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "foundation/Tessel.h"
#include "interface-kit/QSTesselInterface.h"

namespace {

TEST(QSTesselInterface, ConfirmationsAnswerTheButtonPressed) {
    for (auto [button, expected] : {std::pair{QMessageBox::Ok, true}, std::pair{QMessageBox::Cancel, false}}) {
        // modalConfirm returns only once the dialog is answered, so the click has to be queued
        // first. It then runs from the dialog's own event loop, when the box is the active modal
        // widget.
        QTimer::singleShot(0, [button = button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_TRUE(box);
            EXPECT_EQ(box->windowTitle(), "Please Confirm:");
            EXPECT_EQ(box->text(), "Delete 2 files?");
            box->button(button)->click();
        });
        EXPECT_EQ(Tessel::modalConfirm("Delete %d files?", 2), expected);
    }
}

TEST(QSTesselInterface, ResizedRectsFitTheirTextPlusFour) {
    std::string text(400, 'x');
    // Spaces at 9, 19 and so on up to 399 make 40 words of nine letters, so the text has places to
    // wrap.
    for (std::size_t i = 9; i < text.size(); i += 10) text[i] = ' ';
    QSRect narrow = Tessel::verticallyResizeRect({5, 6, 100, 1}, text);
    QSRect wide = Tessel::verticallyResizeRect({5, 6, 1000, 1}, text);
    EXPECT_EQ(narrow.x, 5);
    EXPECT_EQ(narrow.width, 100);
    EXPECT_GT(narrow.height, wide.height);  // narrower: more lines
    QSRect empty = Tessel::verticallyResizeRect({0, 0, 100, 50}, "");
    EXPECT_GT(empty.height, 4);  // one empty line, plus 4
}

TEST(QSTesselInterface, ModifiersMapToTheCommandOptionAndControlBits) {
    EXPECT_EQ(QSTesselInterface::carbonModifiers(Qt::ControlModifier), Tessel::kCommandKeyBit);
    EXPECT_EQ(QSTesselInterface::carbonModifiers(Qt::AltModifier | Qt::MetaModifier),
              Tessel::kOptionKeyBit | Tessel::kControlKeyBit);
    EXPECT_EQ(QSTesselInterface::carbonModifiers(Qt::ShiftModifier), 0u);
    EXPECT_FALSE(Tessel::commandKeyDown());  // nothing is held in the tests
}

}  // namespace
