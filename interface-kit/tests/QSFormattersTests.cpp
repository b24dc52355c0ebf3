/*
 * Tests the text field formatters, the table cell that draws an image beside its text, and the
 * locale's date forms. Formatters check each text twice: a lenient check while the user types and
 * a strict one when editing ends. Installed as a field's validator they refuse single keystrokes
 * and signal the reason, and the number formatter also rewrites the text and moves the caret. The
 * cell tests first check the pure frame arithmetic and then the same offsets through real table
 * views. The date tests switch the default locale of the whole process and put it back at the end.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QStyle>
#include <QToolTip>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>

#include "interface-kit/QSDateText.h"
#include "interface-kit/QSFormatters.h"
#include "interface-kit/QSImageAndTextCell.h"

namespace {

const QString kTooLong = "Input is too long for this text entry field.";
const QString kSlash = "Filenames may not contain the character \"/\".";
const QString kColon = "Filenames may not contain the character \":\".";
const QString kNotAllowed = "Input contains characters which are not allowed for this field.";

struct Case {
    QString text;
    bool partialOk;
    QString message;  // of the partial check
    bool finalOk;
};

// Runs both checks on each text. The final check is compared only by its result, because some
// texts, such as an empty name, pass the partial check and fail the final one.
void expectCases(const QSFormatter& f, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        auto partial = f.isPartialStringValid(c.text);
        EXPECT_EQ(partial.ok, c.partialOk) << c.text.toStdString();
        EXPECT_EQ(partial.errorDescription, c.message) << c.text.toStdString();
        EXPECT_EQ(f.finalCheck(c.text).ok, c.finalOk) << c.text.toStdString();
    }
}

TEST(QSFormatters, FileNames) {
    // The limit counts bytes of UTF-8 and not characters. With a letter of two bytes, 127 of them
    // and an "x" make 2 * 127 + 1 = 255 and pass, while 128 of them make 256 and fail although
    // they are far fewer than 255 characters.
    QSFilenameFormatter f;
    const QString e = QString::fromUtf8("\xc3\xa9");  // two bytes of UTF-8
    expectCases(f, {
                       {"notes.txt", true, "", true},
                       {"a/b", false, kSlash, false},
                       {"a:b/c", false, kSlash, false},  // the slash is named first
                       {"a:b", false, kColon, false},
                       {QString(255, 'x'), true, "", true},
                       {QString(256, 'x'), false, kTooLong, false},
                       {e.repeated(127) + "x", true, "", true},  // 255 bytes
                       {e.repeated(128), false, kTooLong, false},  // 128 characters, 256 bytes
                       // On the way to a name while typing, never one when editing ends.
                       {"", true, "", false},
                       {".", true, "", false},
                       {"..", true, "", false},
                       {"...", true, "", true},
                   });
}

TEST(QSFormatters, LengthLimitsAndCharacterSets) {
    // Without an argument there is no limit at all.
    QSMaxCharsFormatter unlimited;
    expectCases(unlimited, {{QString(5000, 'x'), true, "", true}});
    QSMaxCharsFormatter three(3);
    expectCases(three, {{"abc", true, "", true}, {"abcd", false, kTooLong, false}});

    QSCharacterSetFormatter letters([](char32_t c) { return QChar::isLetter(c); });
    expectCases(letters, {{"abc", true, "", true}, {"abc1", false, kNotAllowed, false}});
    letters.setMaxChars(2);
    // The length is checked together with the character set: "abc" has only letters but exceeds 2,
    // and "a1" fits but has a digit.
    expectCases(letters, {{"abc", false, kTooLong, false}, {"a1", false, kNotAllowed, false}});
    QSCharacterSetFormatter hex(QSCharacterSetFormatter::characterSetWithCharacters("0123456789abcdef"));
    // "c0ffee" is written with a zero. The letter o in "coffee" is outside the set, so the two
    // differ in that character alone.
    expectCases(hex, {{"c0ffee", true, "", true}, {"coffee", false, kNotAllowed, false}});
}

TEST(QSFormatters, AFieldRefusesTheKeystrokeAndAnnouncesWhy) {
    QLineEdit field;
    // The field is the parent and deletes the formatter; setValidator alone does not take
    // ownership.
    auto* f = new QSFilenameFormatter(&field);
    field.setValidator(f);
    QSignalSpy refused(f, &QSFormatter::refused);
    // The slash is dropped by itself and typing goes on, so the "c" still arrives and gives "abc".
    QTest::keyClicks(&field, "ab/c");
    EXPECT_EQ(field.text(), "abc");
    ASSERT_EQ(refused.count(), 1);
    EXPECT_EQ(refused.at(0).at(0).toString(), kSlash);

    field.clear();
    // Both dots must be accepted while typing, as "..." and ".txt" begin with them. The field only
    // reports that the input is not acceptable yet, which the last check reads.
    QTest::keyClicks(&field, "..");
    EXPECT_EQ(field.text(), "..");
    EXPECT_FALSE(field.hasAcceptableInput());
}

TEST(QSFormatters, NumbersRegroupAsTheyAreTyped) {
    QLineEdit field;
    auto* f = new QSNumberFormatter(u'.', u',', &field);
    field.setValidator(f);
    const std::vector<QString> shown{"1", "12", "123", "1,234", "12,345", "123,456", "1,234,567"};
    // Types the digits 1 to 7. The fourth turns "123" into "1,234", so the text grows by two and
    // the caret has to land at 5, not 4. Left at 4, the next digit would be typed before the last
    // one.
    for (int i = 0; i < 7; ++i) {
        QTest::keyClick(&field, char('1' + i));
        EXPECT_EQ(field.text(), shown[i]);
        EXPECT_EQ(field.cursorPosition(), shown[i].size());
    }
    // Created after the digits, so it counts only the refusals that follow: a second decimal point
    // and a letter. The digits after the point are not grouped.
    QSignalSpy refused(f, &QSFormatter::refused);
    QTest::keyClicks(&field, ".25");
    EXPECT_EQ(field.text(), "1,234,567.25");
    QTest::keyClick(&field, '.');
    QTest::keyClick(&field, 'x');
    EXPECT_EQ(field.text(), "1,234,567.25");
    ASSERT_EQ(refused.count(), 2);
    EXPECT_EQ(refused.at(0).at(0).toString(), "\".\" can't appear more than once here");
    EXPECT_EQ(refused.at(1).at(0).toString(), "\"x\" is not valid here");
}

TEST(QSFormatters, RegroupingMovesTheCaretWithItsCharacter) {
    struct RegroupCase {
        // Holds the text as it stands after the keystroke but before regrouping, the caret before
        // and after it, and whether it was a deletion.
        QSNumberEdit edit;
        QString text;
        int caret;
    };
    // The caret keeps the number of digits on its left. In "1,2345" at 6 there are five, and in
    // "12,345" the fifth also ends at 6. Where a separator follows that digit, two places would
    // fit and the kind of edit decides. After typing, "19,234" at 2 moves past the comma to 3;
    // after a deletion, "1,23,567" at 4 becomes "123,567" with the caret before the comma, at 3.
    const std::vector<RegroupCase> cases{
        {{"1234", 3, 4, false}, "1,234", 5},
        {{"1,2345", 5, 6, false}, "12,345", 6},
        {{"19,234", 1, 2, false}, "19,234", 3},        // typed inside: the caret follows past the new separator
        {{"1,23,567", 4, 4, true}, "123,567", 3},      // delete after a separator: caret before it
        {{"1,234", 5, 5, true}, "1,234", 5},
        {{"12", 0, 2, false}, "12", 2},
    };
    for (const auto& c : cases) {
        // Called directly, without a field, so text and caret can be combined freely, as in the
        // last case, where two characters arrive at once.
        auto r = qsRegroupNumber(c.edit, u'.', u',');
        EXPECT_TRUE(r.accepted) << c.edit.text.toStdString();
        EXPECT_EQ(r.text, c.text) << c.edit.text.toStdString();
        EXPECT_EQ(r.caret, c.caret) << c.edit.text.toStdString();
    }
}

TEST(QSImageAndTextCell, ImageAndOneLineCentredInATallRow) {
    // The image starts 3 from the left and is centred: (40 - 16) / 2 = 12. The text begins where
    // the image ends, at 3 + 16 = 19, which leaves 200 - 19 = 181, and its single line sits at (40
    // - 14) / 2 = 13.
    QSRect row{0, 0, 200, 40};
    EXPECT_EQ(qsImageFrameForCellFrame(row, {16, 16}), (QSRect{3, 12, 16, 16}));
    // With no image the frame is empty and not a strip of zero width at 3.
    EXPECT_EQ(qsImageFrameForCellFrame(row, {}), QSRect{});
    // One line of 14 in a row of 40: a one-line frame, centred.
    EXPECT_EQ(qsImageAndTextTextFrame(row, 16, 14, 14), (QSRect{19, 13, 181, 14}));
    // Text needing three lines in a row of 40 gets two; in a row of 60, three.
    EXPECT_EQ(qsImageAndTextTextFrame(row, 16, 14, 40).height, 28);
    // Only whole lines are shown: a text of 40 needs three lines of 14. A row of 60 has room for
    // four, so the text gets the 42 it needs; a row of 40 has room for two, which is 28.
    EXPECT_EQ(qsImageAndTextTextFrame({0, 0, 200, 60}, 16, 14, 40).height, 42);
    // A row no taller than two lines keeps one line however long the text.
    EXPECT_EQ(qsImageAndTextTextFrame({0, 0, 200, 28}, 0, 14, 100), (QSRect{3, 7, 197, 14}));
}

TEST(QSImageAndTextCell, SizeGrowsByTheImageStripAndEditorsSkipIt) {
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), "name");
    QTableView table;
    table.setModel(&model);
    auto* cell = QSImageAndTextCell::cell(&table);
    table.setItemDelegate(cell);
    QStyleOptionViewItem option;
    option.initFrom(&table);
    QStyledItemDelegate plain;
    // The plain delegate gives the width of the text alone, so the test does not depend on the
    // font in use.
    int base = plain.sizeHint(option, model.index(0, 0)).width();
    // The margin of 3 is added even without an image. With one of 16 the strip is 3 + 16 = 19.
    EXPECT_EQ(cell->sizeHint(option, model.index(0, 0)).width(), base + 3);
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    cell->setImage(image);
    EXPECT_EQ(cell->sizeHint(option, model.index(0, 0)).width(), base + 19);

    table.show();
    table.edit(model.index(0, 0));
    QWidget* editor = table.indexWidget(model.index(0, 0));
    // An editor opened with edit may not be registered as an index widget, so it is searched for
    // among the children of the viewport.
    if (!editor) editor = table.viewport()->findChild<QLineEdit*>();
    ASSERT_TRUE(editor);
    // The editor starts after the image strip, so the icon stays visible while the name is edited.
    EXPECT_EQ(editor->x(), table.visualRect(model.index(0, 0)).x() + 19);
    // Grabbing the table makes it paint, which runs the cell's drawing code with an image set.
    QPixmap shot = table.grab();
    EXPECT_FALSE(shot.isNull());
}

TEST(QSImageAndTextCell, TextThatDoesNotFitEndsInAnEllipsisWithTheWholeTextAsTooltip) {
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::red);
    struct Case {
        QString text;
        bool withImage;
        int width;
        QString expected;  // empty: must be cut, with the ellipsis where the mode puts it
    };
    const QString name = "Quarterly report for the board, final version.pdf";
    const std::vector<Case> cases = {
        {"200 bytes", false, 300, "200 bytes"},
        {"PDF Document", false, 300, "PDF Document"},
        {"PDF Document", false, 50, ""},
        {"12 March 2026 at 14:05", false, 70, ""},
        {name, true, 120, ""},  // a name loses its middle, keeping its extension
        {name, true, 600, name},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " in " + std::to_string(c.width));
        QStandardItemModel model(1, 1);
        model.setData(model.index(0, 0), c.text);
        QTableView table;
        table.setModel(&model);
        auto* cell = QSImageAndTextCell::cell(&table);
        if (c.withImage) cell->setImage(icon);
        table.setItemDelegate(cell);
        QStyleOptionViewItem option;
        option.initFrom(&table);
        // The width is set by hand, so the result depends on the font but not on how the table
        // lays out its columns.
        option.rect = QRect(0, 0, c.width, 20);
        QString shown = cell->displayedText(option, model.index(0, 0));
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(shown, c.expected);
            continue;
        }
        // The exact cut depends on the font, so the checks are on what must hold with any font:
        // there is an ellipsis, the result fits the width, and the cut is in the right place.
        ASSERT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        EXPECT_LE(QFontMetrics(option.font).horizontalAdvance(shown), c.width);
        // The place of the cut depends on whether the cell has an image: with one the middle is
        // lost and ".pdf" survives, without one the end is lost.
        if (c.withImage) {
            EXPECT_TRUE(shown.endsWith(".pdf")) << shown.toStdString();
        } else {
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        }
    }

    // The tooltip of a cut cell is the whole text; a cell that fits has none.
    QStandardItemModel model(2, 1);
    model.setData(model.index(0, 0), name);
    model.setData(model.index(1, 0), "short");
    QTableView table;
    table.setModel(&model);
    table.setItemDelegate(QSImageAndTextCell::cell(&table));
    table.setColumnWidth(0, 80);
    table.show();
    // The tooltip needs a window that is really on screen, and the column width must have been
    // applied.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
    for (int row : {1, 0}) {  // the short one first: a shown tip fades out late
        QPoint at = table.visualRect(model.index(row, 0)).center();
        // Sent by hand in place of a resting mouse pointer. The first point is in viewport
        // coordinates and selects the row, the second is on the screen and places the tip.
        QHelpEvent help(QEvent::ToolTip, at, table.viewport()->mapToGlobal(at));
        QApplication::sendEvent(table.viewport(), &help);
        // A hidden tip counts as an empty text, so both rows can be compared in the same way.
        EXPECT_EQ((QToolTip::isVisible() ? QToolTip::text() : QString()).toStdString(),
                  (row == 0 ? name : QString()).toStdString());
    }
}

// The icon comes from the model's decoration here and not from setImage, and it is larger than the
// size it is drawn at.
TEST(QSImageAndTextCell, IconsAreSizedInLogicalPixelsAndRowsFitThem) {
    QPixmap big(64, 64);
    big.fill(Qt::blue);
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), "name");
    model.setData(model.index(0, 0), QIcon(big), Qt::DecorationRole);
    QSImageAndTextCell cell;
    int side = QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize);
    for (qreal ratio : {1.0, 2.0}) {
        QImage drawn = cell.imageForIndex(model.index(0, 0), ratio);
        // On a display of ratio 2 a side of 16 needs 32 real pixels but still takes up 16 in the
        // layout. Checking only one of the two would miss a blurred icon or one drawn twice as
        // large.
        EXPECT_EQ(drawn.deviceIndependentSize(), QSizeF(side, side)) << ratio;
        EXPECT_EQ(drawn.width(), qRound(side * ratio)) << ratio;
    }
    QStyleOptionViewItem option;
    option.font.setPointSize(6);  // text shorter than the icon
    // With such small text the icon decides the height of the row, with 2 added so that icons in
    // neighbouring rows do not touch.
    EXPECT_GE(cell.sizeHint(option, model.index(0, 0)).height(), side + 2);
}

}  // namespace

// Every window writes dates in the user's locale through one style: the
// same moment reads alike in the list, Get Info and alerts, in 12- or
// 24-hour time as the locale has it.
TEST(QSDateStyle, WritesTheLocalesOwnFormsAtEachLength) {
    // A QLocale made without arguments copies the current default, which is put back at the end.
    // Without that, later tests would run in the last locale of the table.
    const QLocale saved;
    // An afternoon hour tells the 12-hour form from the 24-hour one, and a day above 12 cannot be
    // mistaken for a month. The 42 seconds must not appear in any of the texts.
    const QDateTime when(QDate(2026, 12, 17), QTime(17, 18, 42));
    struct Case {
        QLocale locale;
        QSDateStyle style;
        const char* text;
    };
    const QLocale us(QLocale::English, QLocale::UnitedStates), de(QLocale::German, QLocale::Germany);
    const QLocale hu(QLocale::Hungarian, QLocale::Hungary), ar(QLocale::Arabic, QLocale::Egypt);
    // The second value of a style asks for the time. With a date length of None only the time is
    // left, and no separator comes before it.
    const Case cases[] = {
        {us, {QSDateStyle::Short, true}, "12/17/26, 5:18 PM"},
        {us, {QSDateStyle::Medium, false}, "Dec 17, 2026"},
        {us, {QSDateStyle::Long, true}, "Thursday, December 17, 2026, 5:18 PM"},
        {us, {QSDateStyle::None, true}, "5:18 PM"},
        {de, {QSDateStyle::Short, true}, "17.12.26, 17:18"},
        {de, {QSDateStyle::Medium, true}, "17. Dez. 2026, 17:18"},
        {de, {QSDateStyle::Long, false}, "Donnerstag, 17. Dezember 2026"},
        // Weekday last, and after an Arabic comma: no separator is left behind.
        {hu, {QSDateStyle::Medium, false}, "2026. dec. 17."},
        {ar, {QSDateStyle::Medium, false}, "١٧ ديسمبر ٢٠٢٦"},
    };
    for (const auto& c : cases) {
        // The style is given no locale and reads the default one, so this has to be set before
        // each call to format.
        QLocale::setDefault(c.locale);
        QString text = c.style.format(when);
        // Both sides are compared as UTF-8, since the expected texts are plain literals and
        // include Arabic digits.
        EXPECT_EQ(text.toStdString(), c.text) << c.locale.name().toStdString() << " " << int(c.style.date);
    }
    QLocale::setDefault(saved);
}
