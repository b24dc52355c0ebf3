/*
 * Tests labelled rows and clickable text from the arithmetic up to real mouse clicks. The layout
 * function is checked first with plain numbers, then the container that places real text widgets,
 * then the hypertext controller. Clicks go through the text view's viewport, and a link's action
 * arrives by method name at a LinkReceiver, which notes who sent it. Widgets are laid out and
 * shown before a click, because the click position is computed from the laid out text.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QtMath>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include "interface-kit/QSHypertextView.h"

// Receives the link actions.
class LinkReceiver : public QObject {
    Q_OBJECT
public:
    std::vector<QObject*> senders;
    Q_INVOKABLE void openFolder(QObject* sender) { senders.push_back(sender); }
};

namespace {

// Clicks the character at `position` of a text view.
void clickCharacter(QTextEdit* view, int position) {
    QTextCursor c(view->document());
    c.setPosition(position);
    // The cursor rectangle is the thin caret before the character, in viewport coordinates. Two
    // pixels to the right of its centre falls inside the character itself, so the click does not
    // land on the boundary with the one before.
    QRect r = view->cursorRect(c);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center() + QPoint(2, 0));
}

TEST(QSLabeledLayout, OneLabelColumnRowsStackedFromTheBottom) {
    std::vector<QSLabeledRowMetrics> rows{{40, 14}, {80, 14}, {60, 14}};
    std::vector<double> heights{14, 28, 14};
    // A value's height depends on how its text wraps, so the layout asks for it through this
    // callback once the width is known: 300 less the widest label, 80, less the gap of 6 leaves
    // 214.
    auto layout = qsLayoutLabeledRows(300, 6, 4, rows, [&](std::size_t i, double w) {
        EXPECT_EQ(w, 300 - 80 - 6);
        return heights[i];
    });
    EXPECT_EQ(layout.labelColumnWidth, 80);
    EXPECT_EQ(layout.height, 14 + 4 + 28 + 4 + 14);
    // The last row sits at the bottom; the first at the top.
    EXPECT_EQ(layout.rows[2].value, (QSRect{86, 0, 214, 14}));
    // Positions add up from the bottom: 14 for the last row and a gap of 4 give 18, then 28 and
    // another 4 give 50 for the first row.
    EXPECT_EQ(layout.rows[1].value, (QSRect{86, 18, 214, 28}));
    EXPECT_EQ(layout.rows[0].value, (QSRect{86, 50, 214, 14}));
    // Labels share the column and stay level with the top of a taller value.
    for (const auto& r : layout.rows) EXPECT_EQ(r.label.width, 80);
    // With y counting upwards, level tops mean equal upper edges: 32 + 14 = 18 + 28.
    EXPECT_EQ(layout.rows[1].label.y, 18 + 28 - 14);

    auto two = qsLayoutLabeledRows(200, 0, 4, {{10, 14}, {10, 14}}, [](std::size_t i, double) { return i ? 28.0 : 14.0; });
    EXPECT_EQ(two.height, 46);
    // With no rows there is nothing to measure, so an empty callback is acceptable and no gap is
    // counted.
    EXPECT_EQ(qsLayoutLabeledRows(200, 0, 4, {}, {}).height, 0);
}

TEST(QSLabeledViewContainer, LongValuesWrapAndLinkRowsSendTheirAction) {
    QWidget window;
    window.resize(300, 400);
    auto* container = new QSLabeledViewContainer(&window);
    container->resize(300, 100);
    LinkReceiver receiver;
    container->addString(QString("short"), QString("Kind:"));
    container->addString(QString("a long value ").repeated(20), QString("Where:"));
    container->addLink(QString("Open"), QString("Folder:"), &receiver, "openFolder");
    // A row with neither value nor label still takes a place, index 3, and its label shows a
    // placeholder.
    container->addString(std::nullopt, std::nullopt);
    container->layoutSubviews();
    window.show();

    QWidget* shortValue = container->valueAt(0);
    QWidget* longValue = container->valueAt(1);
    EXPECT_GT(longValue->height(), 2 * shortValue->height());
    // Every row is exactly as tall as its text at the width it was given.
    for (std::size_t i = 0; i < container->rowCount(); ++i) {
        auto* text = static_cast<QTextEdit*>(container->valueAt(i));
        // The document's height can be fractional. Rounding up keeps the last line from being cut
        // off.
        EXPECT_EQ(text->height(), qCeil(text->document()->size().height())) << i;
        EXPECT_EQ(text->width(), 300 - container->labelAt(i)->width()) << i;
    }
    EXPECT_EQ(container->labelAt(1)->y(), longValue->y());  // level with the first line
    EXPECT_EQ(container->labelAt(0)->width(), container->labelAt(1)->width());
    EXPECT_EQ(longValue->x() + longValue->width(), 300);
    EXPECT_EQ(container->labelAt(3)->text(), "<unavailable>");
    EXPECT_EQ(container->subviewWithLabel("Where:"), longValue);

    auto* link = static_cast<QTextEdit*>(container->valueAt(2));
    // Plain values are text views as well, so a click on one must not reach the link's receiver.
    clickCharacter(static_cast<QTextEdit*>(shortValue), 1);
    EXPECT_TRUE(receiver.senders.empty());
    clickCharacter(link, 1);
    ASSERT_EQ(receiver.senders.size(), 1u);
    EXPECT_EQ(receiver.senders[0], container);
    // The link wears the palette's link colour and answers the keyboard.
    QTextCursor inLink(link->document());
    inLink.setPosition(1);
    EXPECT_EQ(inLink.charFormat().foreground().color(), link->palette().color(QPalette::Link));
    window.activateWindow();
    link->setFocus();
    // Tab first moves to the link inside the text, then Return follows it. The count goes from one
    // to two.
    QTest::keyClick(link, Qt::Key_Tab);
    QTest::keyClick(link, Qt::Key_Return);
    EXPECT_EQ(receiver.senders.size(), 2u);

    {
        // A link whose target has gone is not followed.
        QSLabeledViewContainer other;
        // Created on the heap so that it can be destroyed between the layout and the click.
        // Nothing is asserted afterwards: the check is that the click returns normally.
        auto* gone = new LinkReceiver;
        other.addLink(QString("Open"), QString("Folder:"), gone, "openFolder");
        other.layoutSubviews();
        other.show();
        delete gone;
        clickCharacter(static_cast<QTextEdit*>(other.valueAt(0)), 1);
    }
}

TEST(QSLabeledViewContainer, AValueThatIsNoTextIsAProgrammingError) {
    QSLabeledViewContainer container;
    container.addSubview(new QWidget, QString("Odd:"));
    // Adding an arbitrary widget is accepted; the exception comes when the rows are laid out.
    EXPECT_THROW(container.layoutSubviews(), std::exception);
}

// Gives each test a shown controller whose link clicks call openFolder on the receiver. The
// assertion in SetUp stops a test before a controller that could not be created is used.
struct Hypertext : ::testing::Test {
    std::unique_ptr<QSHypertextViewController> c = QSViewController::controller<QSHypertextViewController>();
    LinkReceiver receiver;
    void SetUp() override {
        ASSERT_TRUE(c);
        c->view()->resize(400, 30);
        c->view()->show();
        c->setTarget(&receiver);
        c->setAction("openFolder");
    }
};

TEST_F(Hypertext, ClickingTheSecondLinkReportsItsValueAndIndex) {
    c->appendString("server", QVariant(QString("/")));
    c->appendString(":   ");
    c->appendString("Documents", QVariant(QString("/Users/me/Documents")));
    QTextDocument* doc = c->textView()->document();
    // Appended pieces continue the same paragraph, and at a width of 400 they fit on one line.
    EXPECT_EQ(doc->blockCount(), 1);
    EXPECT_EQ(doc->firstBlock().layout()->lineCount(), 1);
    EXPECT_EQ(doc->defaultTextOption().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);

    // "server" has 6 characters and the separator 4, so the second link starts at 10. The click
    // goes to 13, and the reported index may lie from 10 to 19, as "Documents" has 9 characters.
    int runStart = int(QString("server:   ").size());
    clickCharacter(c->textView(), runStart + 3);
    EXPECT_EQ(c->clickedLinkValue().toString(), "/Users/me/Documents");
    EXPECT_GE(c->clickedCharacterIndex(), unsigned(runStart));
    EXPECT_LE(c->clickedCharacterIndex(), unsigned(runStart + 9));
    ASSERT_EQ(receiver.senders.size(), 1u);
    EXPECT_EQ(receiver.senders[0], c.get());

    // Position 7 is one of the spaces after the colon, between the two links.
    clickCharacter(c->textView(), 7);  // plain text
    EXPECT_EQ(receiver.senders.size(), 1u);
}

TEST_F(Hypertext, ClearForgetsTheLinkValues) {
    for (int i = 0; i < 3; ++i) c->appendString("x", QVariant(i));
    c->clear();
    EXPECT_EQ(c->linkCount(), 0u);
    EXPECT_TRUE(c->textView()->toPlainText().isEmpty());
    // A new link after clearing must find its own value. Had the values 0, 1 and 2 stayed behind,
    // a lookup by position could answer 0 here.
    c->appendString("again", QVariant(QString("again")));
    clickCharacter(c->textView(), 2);
    EXPECT_EQ(c->clickedLinkValue().toString(), "again");
}

}  // namespace

#include "QSHypertextViewTests.moc"
