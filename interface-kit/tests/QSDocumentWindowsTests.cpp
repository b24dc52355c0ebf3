#include <gtest/gtest.h>

#include <fstream>

#include <QDesktopServices>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include "interface-kit/QSHTMLDocumentWindowController.h"
#include "interface-kit/QSStringViewer.h"
#include "interface-kit/QSWindowRegistry.h"
#include "testing/LogCapture.h"
#include "testing/TempDir.h"

// Stands in for the desktop's browser.
class DesktopBrowser : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> opened;
    DesktopBrowser() {
        // The slot is found by its name at run time, so it needs Q_OBJECT, a place under public
        // slots and the moc file included at the end. The handlers apply to the whole process.
        for (const char* scheme : {"http", "https"}) QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~DesktopBrowser() override {
        // Without this the desktop services would go on calling an object that no longer exists.
        for (const char* scheme : {"http", "https"}) QDesktopServices::unsetUrlHandler(scheme);
    }
public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

namespace {

void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// The images the document holds, by name.
std::vector<QString> imagesOf(QTextDocument* doc) {
    // An image stands in the text as one character whose format holds only the name. An image is
    // therefore counted even if its pixels were never loaded.
    std::vector<QString> names;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                names.push_back(it.fragment().charFormat().toImageFormat().name());
    return names;
}

struct HtmlWindow : ::testing::Test {
    tamo::testing::TempDir dir{"tamo-html"};
    DesktopBrowser browser;
    std::shared_ptr<QSHTMLDocumentWindowController> wc;
    void SetUp() override {
        QImage red(4, 4, QImage::Format_ARGB32);
        red.fill(Qt::red);
        red.save(QString::fromStdString(dir / "local.png"));
        // The page mixes one thing of each kind: a script, a local image, a remote image, a link
        // to a local page and a link to an outside one.
        write(dir / "Help.html",
              "<html><head><script>document.write('SCRIPTED')</script></head><body>"
              "<p>Welcome</p><img src=\"local.png\"><img src=\"http://127.0.0.1:9/remote.png\">"
              "<a href=\"Other.html\">next</a> <a href=\"https://example.org/\">out</a></body></html>");
        write(dir / "Other.html", "<html><body><p>Second page</p></body></html>");
        // Must be set before a test calls setHtmlResource, which looks for its page there. It is a
        // static setting and not part of one controller.
        QSHTMLDocumentWindowController::setResourceFolder(dir.path());
        wc = QSWindowController::controller<QSHTMLDocumentWindowController>();
        ASSERT_TRUE(wc->webView());
    }
    void TearDown() override { wc->close(); }
    void clickLink(const QString& text) {
        QSLocalTextBrowser* view = wc->webView();
        // Finds the first occurrence on the page, so the link text must not appear earlier in
        // other words.
        QTextCursor c = view->document()->find(text);
        ASSERT_FALSE(c.isNull());
        // One character into the link, because at its very start the click could fall on the
        // border with the text before it. Setting the position also drops the selection that find
        // made.
        c.setPosition(c.selectionStart() + 1);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->cursorRect(c).center());
    }
};

TEST_F(HtmlWindow, ALocalPageShowsNeitherScriptsNorRemoteImages) {
    wc->setHtmlResource("Help");
    wc->showWindow();
    QSLocalTextBrowser* view = wc->webView();
    EXPECT_TRUE(view->toPlainText().contains("Welcome"));
    EXPECT_FALSE(view->toPlainText().contains("SCRIPTED"));
    // The source of the script must not appear as text either, which would happen if only the tags
    // were removed.
    EXPECT_FALSE(view->toPlainText().contains("document.write"));
    EXPECT_GE(view->refusedLoadCount(), 1);
    QTextDocument* doc = view->document();
    EXPECT_FALSE(doc->resource(QTextDocument::ImageResource, QUrl("local.png")).isNull());
    // The refused image leaves no data behind, while the local one above has been stored with the
    // document.
    EXPECT_TRUE(doc->resource(QTextDocument::ImageResource, QUrl("http://127.0.0.1:9/remote.png")).isNull());
    EXPECT_EQ(imagesOf(doc).size(), 2u);  // both placed, only the local one has pixels
    EXPECT_EQ(wc->representedObject().toUrl(), QUrl::fromLocalFile(QString::fromStdString(dir / "Help.html")));

    // A local link opens in the window, an outside one in the desktop's browser.
    clickLink("next");
    EXPECT_TRUE(view->toPlainText().contains("Second page"));
    // The outside link is on the first page, so the window has to go back before it can be
    // clicked.
    view->backward();
    clickLink("out");
    ASSERT_EQ(browser.opened.size(), 1u);
    EXPECT_EQ(browser.opened[0], QUrl("https://example.org/"));
    EXPECT_FALSE(view->toPlainText().contains("Example"));
}

TEST_F(HtmlWindow, TheAddressWinsAndEveryShowReloads) {
    wc->setHtmlResource("Help");
    // The resource name is set first and the address second, and the address decides what is
    // shown.
    wc->setUrl(QUrl::fromLocalFile(QString::fromStdString(dir / "Other.html")));
    wc->showWindow();
    QSLocalTextBrowser* view = wc->webView();
    EXPECT_TRUE(view->toPlainText().contains("Second page"));
    // Compared with a count taken after the first show, so only the reload by the second show is
    // measured.
    int loads = view->documentLoadCount();
    wc->showWindow();
    EXPECT_EQ(view->documentLoadCount(), loads + 1);
}

TEST_F(HtmlWindow, AMissingPageShowsTheDefaultAddressAndRemoteAddressesGoToTheDesktop) {
    wc->setHtmlResource("Missing");
    // A resource that cannot be found leaves the address empty, and showing the window then falls
    // back to the default one.
    EXPECT_TRUE(wc->url().isEmpty());
    wc->showWindow();
    EXPECT_EQ(wc->representedObject().toUrl(), QSHTMLDocumentWindowController::defaultAddress());
    EXPECT_TRUE(wc->webView()->toPlainText().isEmpty());

    wc->setUrl(QUrl("https://example.org/page"));
    wc->showWindow();
    EXPECT_EQ(browser.opened, std::vector<QUrl>{QUrl("https://example.org/page")});
    // Neither show loaded a document here: the default address leaves the page empty, and the
    // remote one was handed to the desktop.
    EXPECT_EQ(wc->webView()->documentLoadCount(), 0);
}

TEST(QSStringViewer, ViewersAreIndependentAndGoAwayAfterTheirWindowCloses) {
    // These pointers become null when a viewer is deleted, so the test can see the deletion
    // without touching a dead object.
    QPointer<QSStringViewer> a = QSStringViewer::showString(QString("one"));
    QPointer<QSStringViewer> b = QSStringViewer::showString(std::nullopt);
    QPointer<QSStringViewer> c = QSStringViewer::showString(QString("three"));
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(b->textView()->toPlainText(), "(null)");
    EXPECT_NE(a->window(), c->window());
    a->window()->close();
    EXPECT_TRUE(a);  // still there while the close is handled
    // The viewer is deleted later through the event loop. Deleting it inside the close would
    // destroy the window while its own close event is still being handled.
    QTest::qWait(0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(a);
    EXPECT_TRUE(c);
    EXPECT_EQ(c->textView()->toPlainText(), "three");
    b->window()->close();
    c->window()->close();
    qsReleasePendingObjects();
}

TEST(QSStringViewer, RichTextKeepsFontsColoursAndImages) {
    QTextDocument text;
    QTextCursor cursor(&text);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    bold.setForeground(Qt::red);
    cursor.insertText("warning", bold);
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    text.addResource(QTextDocument::ImageResource, QUrl("dot"), image);
    cursor.insertImage("dot");

    QPointer<QSStringViewer> v = QSStringViewer::showAttributedString(&text);
    ASSERT_TRUE(v);
    QTextDocument* shown = v->textView()->document();
    QTextCursor at(shown);
    // charFormat describes the character before the position, so 2 asks about the second letter of
    // "warning".
    at.setPosition(2);
    EXPECT_EQ(at.charFormat().fontWeight(), QFont::Bold);
    EXPECT_EQ(at.charFormat().foreground().color(), QColor(Qt::red));
    auto images = imagesOf(shown);
    ASSERT_EQ(images.size(), 1u);
    // The image is looked up under the name used in the shown document, not under "dot", so the
    // viewer is free to rename it. The source document lives in this test, so the copy must hold
    // its own pixels.
    QImage kept = shown->resource(QTextDocument::ImageResource, QUrl(images[0])).value<QImage>();
    EXPECT_EQ(kept.size(), QSize(8, 8));
    v->window()->close();
    qsReleasePendingObjects();
}

TEST(QSStdErrInputPanel, WritesTheTypedTextToTheLog) {
    QSStdErrInputPanel::showPanel();
    QSStdErrInputPanel& panel = QSStdErrInputPanel::sharedInstance();
    EXPECT_EQ(&panel, &QSStdErrInputPanel::sharedInstance());
    auto* field = panel.window()->findChild<QLineEdit*>("textField");
    ASSERT_TRUE(field);
    field->setText("marker 42");
    // Created just before the click, so it cannot pick up anything logged while the panel was
    // opening.
    tamo::testing::LogCapture log;
    QTest::mouseClick(panel.window()->findChild<QWidget*>("writeButton"), Qt::LeftButton);
    EXPECT_TRUE(log.contains("marker 42  [QSStdErrInputPanel:19]"));
    // Return writes too; the panel opens wide enough to read a line.
    field->setText("marker 43");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(log.contains("marker 43  [QSStdErrInputPanel:19]"));
    EXPECT_GE(field->width(), 320);
    // The panel is a shared instance that outlives this test, so it is hidden and not destroyed.
    panel.window()->hide();
}

}  // namespace

#include "QSDocumentWindowsTests.moc"
