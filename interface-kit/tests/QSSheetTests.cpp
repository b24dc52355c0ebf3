/*
 * Tests dialog sheets in two layers: the layout function on plain numbers, then real sheets
 * attached to a host window. A sheet is given its texts, host, target and action, is shown, and
 * ends through a button, the keyboard, the close button or a direct call; it then closes, stores
 * its return code and sends its action to the target. SheetTarget records what arrived and can run
 * a further step inside the action. Sheets that nobody holds any more go away once the pending
 * objects are released, so lifetime checks release them first.
 */
#include <gtest/gtest.h>

#include <QStyle>

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>

#include "interface-kit/QSResponderChain.h"
#include "interface-kit/QSSheet.h"
#include "interface-kit/QSSheetLayout.h"
#include "interface-kit/QSWindowRegistry.h"
#include "interface-kit/VarendalSheet.h"

// Receives the sheets' actions.
class SheetTarget : public QObject {
    Q_OBJECT
public:
    std::vector<int> codes;
    // Taken at the moment the action arrives, since looking after the click could not tell whether
    // the window closed before or after it.
    bool windowWasVisible = false;
    // Optional step run inside the action, while the sheet that sent it is still ending.
    std::function<void(QSSheet*)> then;
    Q_INVOKABLE void sheetDidEnd(QObject* sender) {
        auto* sheet = qobject_cast<QSSheet*>(sender);
        codes.push_back(sheet->returnCode());
        windowWasVisible = sheet->dialog()->isVisible();
        if (then) then(sheet);
    }
};

class HelpDelegate : public QObject {
    Q_OBJECT
public:
    QStringList pages;
    // Page and anchor are joined with "#", so a missing anchor leaves the mark at the end.
    Q_INVOKABLE void showHelpPage(QString page, QString anchor) { pages << page + "#" + anchor; }
};

namespace {

TEST(QSSheetLayout, FieldStandsUnderTheBodyAndNoIconMeansNoIconColumn) {
    QSSheetLayoutInput in;
    in.content = {420, 160};
    in.ok = {90, 30};
    in.heading = {290, 17};
    in.body = {290, 68};  // four lines
    in.accessory = {290, 24};
    QSSheetLayout out = qsSheetLayout(in);
    // The sum is 210, more than the 160 the window had, so it grows. The terms run from the top
    // margin through heading, body and field to the button row.
    EXPECT_EQ(out.content.height, 15 + 17 + 8 + 68 + 8 + 24 + 20 + 30 + 20);
    // y counts upwards here: the field's upper edge is 8 below the body's lower edge.
    EXPECT_EQ(qsMaxY(out.accessory), out.body.y - 8);
    EXPECT_EQ(out.accessory.x, 110);
    EXPECT_EQ(qsMaxX(out.accessory), 420 - 20);
    EXPECT_GE(out.accessory.y, qsMaxY(out.ok) + 20);

    // The window message (an alert's date) has a line of its own under the field.
    in.message = {290, 16};
    out = qsSheetLayout(in);
    // The message adds its 16 and one more gap of 8, which makes 234.
    EXPECT_EQ(out.content.height, 15 + 17 + 8 + 68 + 8 + 24 + 8 + 16 + 20 + 30 + 20);
    EXPECT_EQ(out.message, (QSRect{110, out.accessory.y - 8 - 16, 290, 16}));
    EXPECT_GE(out.message.y, qsMaxY(out.ok) + 20);
    in.message = {};

    in.hasIcon = false;
    out = qsSheetLayout(in);
    EXPECT_EQ(out.heading.x, 20);
    EXPECT_EQ(out.body.x, 20);
    EXPECT_EQ(out.accessory.x, 20);
    // Without an icon everything on the left moves by the same 90: the text from 110 to 20, the
    // auxiliary button from 104 to 14.
    EXPECT_EQ(out.aux.x, 14);
}

TEST(QSSheetLayout, HeadingIsClippedAndButtonsWidenTheWindow) {
    QSSheetLayoutInput in;
    in.content = {420, 150};
    in.ok = {200, 30};
    in.cancel = {150, 30};
    in.aux = {100, 30};
    in.heading = {290, 300};
    in.body = {290, 40};
    QSSheetLayout out = qsSheetLayout(in);
    // OK, Cancel and auxiliary plus 158 points of margins.
    EXPECT_EQ(out.content.width, 200 + 150 + 100 + 158);
    // The heading asks for 300 but gets 240, so with the top margin of 15 it takes 255 and the
    // window becomes 373 high.
    EXPECT_EQ(out.content.height, 255 + 8 + 40 + 20 + 30 + 20);
    EXPECT_EQ(out.heading.height, 240);
    EXPECT_EQ(qsMaxY(out.body), out.content.height - 263);  // 15 + 240 + 8 below the top
    // The buttons are placed from the right edge: OK starts at 608 - 18 - 200 = 390, and Cancel
    // ends exactly there.
    EXPECT_EQ(out.ok, (QSRect{608 - 18 - 200, 12, 200, 30}));
    EXPECT_EQ(qsMaxX(out.cancel), out.ok.x);
    EXPECT_EQ(out.aux.x, 104);

    in.content = {900, 700};  // never narrower or lower than it is
    out = qsSheetLayout(in);
    EXPECT_EQ(out.content, (QSSize{900, 700}));
    EXPECT_EQ(out.heading.y, 700 - 15 - 240);

    in.hasHeading = false;
    out = qsSheetLayout(in);
    // Leaving out the heading drops its height but keeps the gap under it, so the body's upper
    // edge is at 677.
    EXPECT_EQ(qsMaxY(out.body), 700 - 15 - 8);
}

// Supplies a visible host window and a recording target. The host has to be on screen before a
// sheet is attached to it, hence the wait in SetUp.
struct Sheets : ::testing::Test {
    QWidget host;
    SheetTarget target;
    void SetUp() override {
        host.resize(600, 400);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    }
    // Runs before the host and target are destroyed, so sheets awaiting release go while both
    // still exist.
    void TearDown() override { qsReleasePendingObjects(); }
    template <typename S = QSSheet>
    std::shared_ptr<S> prepared(std::shared_ptr<S> s) {
        // The heading is a format string: with 3 it reads "Delete 3 items?".
        s->setHeading("Delete %d items?", 3);
        s->setBody("This cannot be undone.");
        s->setHostWindow(&host);
        s->setTarget(&target);
        s->setAction("sheetDidEnd");
        return s;
    }
    static QAbstractButton* button(QSSheet& s, const char* name) {
        // Finds a button by its outlet name. The result is null when the kind of sheet has no such
        // button, which one test relies on.
        return QSNib::outlet<QAbstractButton>(s.window(), name);
    }
};

TEST_F(Sheets, EachButtonEndsTheSheetWithItsCodeAndSendsTheActionOnce) {
    struct Case {
        const char* button;
        int code;
    } cases[] = {{"btnOk", 0}, {"btnCancel", 1}, {"btnAux", 2}};
    for (const auto& c : cases) {
        target.codes.clear();
        // A weak pointer watches the sheet without keeping it alive. The inner block then drops
        // the test's own reference, so whatever remains is the sheet's hold on itself.
        std::weak_ptr<QSSheet> alive;
        {
            auto s = prepared(QSSheet::sheet());
            alive = s;
            // -1 stands until the sheet has been answered.
            EXPECT_EQ(s->returnCode(), -1);
            s->showSheet();
            EXPECT_TRUE(s->isAttached());
            EXPECT_TRUE(s->dialog()->isVisible());
            QTest::mouseClick(button(*s, c.button), Qt::LeftButton);
            EXPECT_EQ(s->returnCode(), c.code);
        }
        EXPECT_EQ(target.codes, std::vector<int>{c.code}) << c.button;
        EXPECT_FALSE(target.windowWasVisible);  // closed before the action
        qsReleasePendingObjects();
        EXPECT_TRUE(alive.expired());  // nobody held it but itself
    }
}

TEST_F(Sheets, EscapeAndTheCloseButtonAreCancelSentOnce) {
    // Both ways out must give Cancel's code. Comparing the whole list, and not just its last
    // entry, also catches an action sent twice.
    for (bool escape : {true, false}) {
        target.codes.clear();
        auto s = prepared(QSSheet::confirmationSheet());
        s->showSheet();
        if (escape)
            QTest::keyClick(s->dialog(), Qt::Key_Escape);
        else
            s->dialog()->close();
        EXPECT_EQ(s->returnCode(), 1);
        EXPECT_EQ(target.codes, std::vector<int>{1}) << (escape ? "Escape" : "close button");
        EXPECT_FALSE(s->dialog()->isVisible());
    }
}

TEST_F(Sheets, ABusyHostGetsASeparateWindowModalWhenAsked) {
    auto first = prepared(QSSheet::infoSheet());
    first->showSheet();
    ASSERT_TRUE(first->isAttached());

    auto second = prepared(QSSheet::confirmationSheet());
    second->setRequiresModalSessionIfNotSheet(true);
    // Queued before the sheet is shown because showSheet blocks in its modal loop. The timer fires
    // inside that loop and answers the sheet; without it the call would wait for a user.
    QTimer::singleShot(0, [&] { QTest::mouseClick(button(*second, "btnOk"), Qt::LeftButton); });
    second->showSheet();  // returns once answered
    EXPECT_FALSE(second->isAttached());
    EXPECT_EQ(target.codes, std::vector<int>{0});

    // Escape ends the modal loop as Cancel, the action sent once.
    auto escaped = prepared(QSSheet::confirmationSheet());
    escaped->setRequiresModalSessionIfNotSheet(true);
    QTimer::singleShot(0, [&] { QTest::keyClick(escaped->dialog(), Qt::Key_Escape); });
    escaped->showSheet();
    EXPECT_EQ(escaped->returnCode(), 1);
    EXPECT_EQ(target.codes, (std::vector<int>{0, 1}));

    // Without the request for a modal session, a sheet on a busy host opens as a separate window
    // and the call returns at once, so it has to be ended by hand.
    auto third = prepared(QSSheet::cautionSheet());
    third->showSheet();
    EXPECT_FALSE(third->isAttached());
    EXPECT_TRUE(third->dialog()->isVisible());
    third->endSheetWithOkAction();
    first->endSheetWithOkAction();
}

TEST_F(Sheets, TheActionMayShowTheNextSheetOnTheSameHost) {
    std::shared_ptr<QSSheet> next;
    // By the time the action runs, the first sheet must have let go of the host, otherwise the
    // next one could not attach. The next sheet gets neither target nor action, so ending it does
    // not lead back here.
    target.then = [&](QSSheet*) {
        next = QSSheet::noteSheet();
        next->setHostWindow(&host);
        next->showSheet();
    };
    auto s = prepared(QSSheet::infoSheet());
    s->showSheet();
    s->endSheetWithOkAction();
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->isAttached());
    next->endSheetWithOkAction();
}

TEST_F(Sheets, ALongBodyPushesTheFieldDownAndNothingOverlaps) {
    for (bool progress : {false, true}) {
        SCOPED_TRACE(progress ? "progress" : "entry");
        auto s = prepared(progress ? QSSheet::progressSheet() : QSSheet::stringEntrySheet());
        s->setBody(std::string("A body long enough to take four or more lines of the sheet's text column. ")
                       .append("It goes on, and on, so that the field would cover it where it stood before."));
        s->showSheet();
        QWidget* w = s->window();
        // Geometry is relative to the parent, so only direct children can be compared with each
        // other. Hidden and empty ones are left out, since they cover nothing.
        std::vector<QWidget*> shown;
        for (QWidget* child : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->isVisibleTo(w) && !child->geometry().isEmpty()) shown.push_back(child);
        for (std::size_t i = 0; i < shown.size(); ++i) {
            EXPECT_TRUE(w->rect().contains(shown[i]->geometry())) << shown[i]->objectName().toStdString();
            // Starting at i + 1 tests each pair once and spares a widget the comparison with
            // itself.
            for (std::size_t j = i + 1; j < shown.size(); ++j)
                EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
                    << shown[i]->objectName().toStdString() << " / " << shown[j]->objectName().toStdString();
        }
        QLabel* body = QSNib::outlet<QLabel>(w, "txtBody");
        // The label must be at least as high as its wrapped text needs at this width; otherwise
        // the lack of overlap could come from a body that was cut short.
        EXPECT_GE(body->height(), body->heightForWidth(body->width()));
        s->endSheetWithCancelAction();
    }
}

TEST_F(Sheets, EntrySheetsAnswerTheTypedText) {
    auto s = prepared(QSSheet::passwordEntrySheet());
    ASSERT_TRUE(s->inputField());
    EXPECT_EQ(s->inputField()->echoMode(), QLineEdit::Password);
    s->showSheet();
    QTest::keyClicks(s->inputField(), "s3cret");
    QTest::mouseClick(button(*s, "btnOk"), Qt::LeftButton);
    // The text can still be read after the sheet has closed.
    EXPECT_EQ(s->stringValue(), "s3cret");

    auto plain = QSSheet::infoSheet();
    // A sheet without an input field answers with no value, which differs from an empty text.
    EXPECT_EQ(plain->stringValue(), std::nullopt);
    EXPECT_FALSE(button(*plain, "btnCancel"));
    EXPECT_FALSE(button(*plain, "btnAux"));
    plain->endSheetWithOkAction();
}

TEST_F(Sheets, ButtonsSitWhereTheLayoutSaysAfterTitlesChange) {
    auto s = prepared(QSSheet::sheet());
    s->setIcon(QApplication::style()->standardIcon(QStyle::SP_MessageBoxQuestion));
    s->showSheet();
    // Changing a title on a sheet already shown must lay it out again. Eighty wide letters make
    // the OK button large enough to push Cancel and widen the window.
    s->setOkButtonTitle(std::string(80, 'O'));
    QDialog* d = s->dialog();
    QRect ok = button(*s, "btnOk")->geometry(), cancel = button(*s, "btnCancel")->geometry();
    EXPECT_EQ(ok.x() + ok.width(), d->width() - 18);
    EXPECT_EQ(cancel.x() + cancel.width(), ok.x());
    // The icon set above reserves the icon column, so the auxiliary button starts at 104 and not
    // at 14.
    EXPECT_EQ(button(*s, "btnAux")->x(), 104);
    EXPECT_GE(d->width(), ok.width() + cancel.width() + button(*s, "btnAux")->width() + 158);
    s->endSheetWithCancelAction();
}

TEST_F(Sheets, HelpOpensThePageAndANilTargetUsesTheResponderChain) {
    HelpDelegate delegate;
    QSResponderChain::setApplicationDelegate(&delegate);
    // Built without the fixture's helper, so that it has no target.
    auto s = QSSheet::sheet();
    s->setHostWindow(&host);
    s->setHelpButtonPage("connecting.html", std::nullopt);
    s->showSheet();
    QAbstractButton* help = button(*s, "btnHelp");
    EXPECT_TRUE(help->isVisible());
    QTest::mouseClick(help, Qt::LeftButton);
    EXPECT_EQ(delegate.pages, QStringList{"connecting.html#"});
    // Taking the page away hides the button at once, even while the sheet is open.
    s->setHelpButtonPage(std::nullopt, std::nullopt);
    EXPECT_FALSE(help->isVisible());

    // No target: the action goes along the responder chain, to the delegate here.
    SheetTarget chainEnd;
    QSResponderChain::setApplicationDelegate(&chainEnd);
    s->setAction("sheetDidEnd");
    s->endSheetWithAuxAction();
    EXPECT_EQ(chainEnd.codes, std::vector<int>{2});
    // The delegate is set for the whole application, while the two used here are locals of this
    // test, so it is cleared before they go.
    QSResponderChain::setApplicationDelegate(nullptr);
}

TEST_F(Sheets, SecondGenerationSheetsShowInOneCall) {
    std::weak_ptr<VarendalSheet> alive;
    {
        // The heading comes from the error's localized description. The call returns with the
        // sheet still open, as the code of -1 below shows.
        auto s = VarendalSheet::showSheetForError(QSError("test", 1, {{QSLocalizedDescriptionKey, "It failed"}}), &host);
        alive = s;
        EXPECT_TRUE(s->isAttached());
        EXPECT_EQ(QSNib::outlet<QLabel>(s->window(), "txtHeading")->text(), "It failed");
        EXPECT_EQ(s->returnCode(), -1);
    }
    ASSERT_FALSE(alive.expired());  // its window manager keeps it while open
    // The temporary strong reference lasts to the end of this statement, so the sheet outlives its
    // own click, and it is gone before the expiry check.
    QTest::mouseClick(button(*alive.lock(), "btnOk"), Qt::LeftButton);
    qsReleasePendingObjects();
    EXPECT_TRUE(alive.expired());
}

}  // namespace

#include "QSSheetTests.moc"
