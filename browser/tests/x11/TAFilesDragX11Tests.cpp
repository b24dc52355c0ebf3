// Drags with the mouse on a real X server (Xvfb, started by xvfb-run): two
// files windows of one connection to the agent on a pipe, the pointer and
// its button moved by the X probe through XTest, so that the drag runs the
// whole way a user's does: Qt's item view starts it, the X drag protocol
// (XDND) carries it from window to window, and the drop lands in the other
// window's table. A second drag brings files in the way a file manager
// offers them (text/uri-list), and a third goes out to a stand-in for a
// file manager that asks by the X Direct Save protocol where the items go.
// A screenshot of a drag in flight is written for a person to look at.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include "browser/TADirectoryListingModel.h"
#include "browser/TAFilesDirectSave.h"
#include "browser/TAFilesViewController.h"
#include "browser/TAFilesWindowController.h"
#include "browser/tests/BrowserTestSupport.h"
#include "testing/GuiTestEnvironment.h"
#include "testing/ProcessRunner.h"
#include "testing/TempDir.h"

namespace fs = std::filesystem;
using browsertest::waitFor;

namespace {

// A stand-in for a file manager's window: it offers local files as a file
// manager's drag does, and takes a drop of remote items as a file manager
// speaking X Direct Save does: it names where the item goes in the drag
// source's XdndDirectSave0 property, then asks the source for the type.
class FileManagerStandIn : public QLabel {
public:
    FileManagerStandIn() : QLabel("file manager") {
        setAcceptDrops(true);
        setMinimumSize(300, 200);
        setWindowTitle("File manager");
    }
    QList<QUrl> offered;
    std::string folder;             // where dropped items go
    std::string directSaveAnswer;   // what the source answered

protected:
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!(event->buttons() & Qt::LeftButton) || dragging_ || offered.isEmpty()) return;
        dragging_ = true;
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls(offered);
        drag->setMimeData(data);
        drag->exec(Qt::CopyAction);
        dragging_ = false;
    }
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (event->mimeData()->hasFormat(TAFilesDirectSave::kType)) event->acceptProposedAction();
    }
    void dropEvent(QDropEvent* event) override {
        xcb_connection_t* c = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        auto atom = [c](const char* name) {
            auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
            const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
            std::free(reply);
            return a;
        };
        auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom("XdndSelection")), nullptr);
        const xcb_window_t source = owner ? owner->owner : xcb_window_t(XCB_WINDOW_NONE);
        std::free(owner);
        auto* named = xcb_get_property_reply(
            c, xcb_get_property(c, 0, source, atom(TAFilesDirectSave::kType), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
        const std::string name = named ? std::string(static_cast<const char*>(xcb_get_property_value(named)),
                                                     std::size_t(xcb_get_property_value_length(named)))
                                       : std::string();
        std::free(named);
        const std::string uri = QUrl::fromLocalFile(QString::fromStdString(folder + "/" + name)).toEncoded().toStdString();
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, source, atom(TAFilesDirectSave::kType), atom("text/plain"), 8,
                            std::uint32_t(uri.size()), uri.data());
        xcb_flush(c);
        directSaveAnswer = event->mimeData()->data(TAFilesDirectSave::kType).toStdString();
        event->acceptProposedAction();
    }

private:
    bool dragging_ = false;
};

class FilesDragOnX11 : public browsertest::ApplicationWithAgentTest {
protected:
    void SetUp() override {
        startAsMe({TAFilesViewCommands::kMaxCopyWithoutWarningKey, TAFilesViewCommands::kMaxMoveWithoutWarningKey});
        if (HasFatalFailure()) return;
        const auto& tree = agent_->testTree();
        tree.writeFile("alpha.txt", "alpha");
        tree.writeFile("Beta.txt", "beta");
        tree.writeFile("gamma.txt", "gamma");
        tree.writeFile("sub/inner.txt", "inner");
        ASSERT_TRUE(waitFor([&] { return filesWindow(0) != nullptr; }));
        first_ = filesWindow(0);
        first_->filesViewController()->openPath("/Test");
        second_ = TAFilesWindowController::make(connection_, std::string("/Test/sub"));
        second_->showWindow();
        first_->showWindow();
        place(first_->window(), 20);
        place(second_->window(), 660);
        for (auto* window : {first_->window(), second_->window()}) ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_TRUE(loaded(*first_->filesViewController()));
        ASSERT_TRUE(loaded(*second_->filesViewController()));
    }

    static void place(QWidget* window, int x) {
        window->resize(600, 420);
        window->move(x, 40);
    }
    // On the name drawn in the row of that name, in screen coordinates.
    static QPoint onName(TAFilesViewController& view, const std::string& name) {
        for (int row = 0; row < view.model()->rowCount(); ++row)
            if (view.model()->itemAt(row)->fileName() == name) {
                const QRect cell = view.tableView()->visualRect(view.model()->index(row, 0));
                return view.tableView()->viewport()->mapToGlobal(cell.topLeft() + QPoint(10, cell.height() / 2));
            }
        ADD_FAILURE() << name;
        return {};
    }
    static bool hasRow(TAFilesViewController& view, const std::string& name) {
        for (int row = 0; view.model() && row < view.model()->rowCount(); ++row)
            if (view.model()->itemAt(row)->fileName() == name) return true;
        return false;
    }
    // Below the rows of the view's table, in screen coordinates.
    static QPoint belowTheRows(TAFilesViewController& view) {
        QWidget* viewport = view.tableView()->viewport();
        return viewport->mapToGlobal(QPoint(viewport->width() / 2, viewport->height() - 30));
    }
    // Drags with the probe, the event loop running meanwhile; `during` runs
    // once while the pointer rests at the end.
    void drag(QPoint from, QPoint to, const std::string& keys = "-", const std::function<void()>& during = {}) {
        // The previous drag's last messages between the windows settle first.
        QTest::qWait(500);
        const pid_t probe = tamo::testing::startProcess(
            {TAMO_X11_PROBE, "drag", std::to_string(from.x()), std::to_string(from.y()), std::to_string(to.x()),
             std::to_string(to.y()), keys, during ? "1500" : "300"},
            logs_ / "probe.log");
        QObject scope;
        // The drag's own event loop runs while the pointer moves: the look is taken from it.
        if (during) QTimer::singleShot(1800, &scope, during);
        EXPECT_TRUE(waitFor([&] { return !tamo::testing::processIsRunning(probe); }, std::chrono::seconds(30)))
            << tamo::testing::readTextIfAny(logs_ / "probe.log");
        tamo::testing::drainMainThread();
    }

    tamo::testing::TempDir logs_{"tamo-x11-drag"};
    tamo::testing::TempDir local_{"tamo-x11-local"};
    std::shared_ptr<TAFilesWindowController> first_;
    std::shared_ptr<TAFilesWindowController> second_;
};

TEST_F(FilesDragOnX11, RowsDraggedToAnotherWindowMoveAndWithAltCopy) {
    auto& from = *first_->filesViewController();
    auto& to = *second_->filesViewController();
    const std::string shot = std::string(TAMO_SCREENSHOT_DIR) + "/Tamo-drag-in-flight.png";
    fs::remove(shot);
    drag(onName(from, "alpha.txt"), belowTheRows(to), "-", [&] {
        tamo::testing::runProcess({TAMO_X11_PROBE, "screenshot", shot});
    });
    EXPECT_TRUE(waitFor([&] { return exists(remote("sub/alpha.txt")) && !exists(remote("alpha.txt")); }))
        << "moved into the other window's folder";
    EXPECT_TRUE(fs::exists(shot)) << "the drag in flight was photographed";

    // The moved row has left before the next row is aimed at.
    ASSERT_TRUE(waitFor([&] { return !hasRow(from, "alpha.txt") && hasRow(to, "alpha.txt"); }));
    ASSERT_TRUE(loaded(from));
    drag(onName(from, "Beta.txt"), belowTheRows(to), "alt");
    EXPECT_TRUE(waitFor([&] { return exists(remote("sub/Beta.txt")); })) << "copied with Alt";
    EXPECT_TRUE(exists(remote("Beta.txt"))) << "a copy leaves the original";

    // Within a window: onto a folder's row, starting on a row that takes no drop.
    ASSERT_TRUE(waitFor([&] { return hasRow(to, "Beta.txt"); }));
    ASSERT_TRUE(loaded(from));
    const QPoint sub = onName(from, "sub");
    drag(onName(from, "gamma.txt"), sub + QPoint(40, 0));
    EXPECT_TRUE(waitFor([&] { return exists(remote("sub/gamma.txt")) && !exists(remote("gamma.txt")); }))
        << "moved into the folder it was dropped on";
}

TEST_F(FilesDragOnX11, FilesFromAFileManagerUploadAndItemsDroppedOnItDownloadThere) {
    FileManagerStandIn fileManager;
    fileManager.folder = local_.makeDir("dropped here");
    fileManager.offered = {QUrl::fromLocalFile(QString::fromStdString(local_.writeFile("from here.txt", "local bytes")))};
    fileManager.resize(300, 200);
    fileManager.move(20, 520);
    fileManager.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fileManager));
    auto& view = *first_->filesViewController();

    drag(fileManager.mapToGlobal(QPoint(150, 100)), belowTheRows(view));
    EXPECT_TRUE(waitFor([&] { return tamo::testing::readTextIfAny(remote("from here.txt")) == "local bytes"; }))
        << "uploaded into the shown folder";

    drag(onName(view, "alpha.txt"), fileManager.mapToGlobal(QPoint(150, 100)));
    EXPECT_EQ(fileManager.directSaveAnswer, "S");
    EXPECT_TRUE(waitFor([&] {
        return tamo::testing::readTextIfAny(fileManager.folder + "/alpha.txt") == "alpha";
    })) << "downloaded into the folder the file manager named";
}

}  // namespace

int main(int argc, char** argv) {
    tamo::testing::GuiTestEnvironment environment(argc, argv, "tamo-x11-drag-test", {},
                                                  tamo::testing::GuiTestEnvironment::Surface::display);
    ::testing::InitGoogleTest(&argc, argv);
    if (QGuiApplication::platformName() != "xcb") {
        std::fprintf(stderr, "no X display: these tests run under xvfb-run\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
