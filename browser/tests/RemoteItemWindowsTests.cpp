// The stacked information window of a remote item and the resume-download
// window of a local partial file, offscreen, against the real agent on a
// pipe behind a connection the application's registry lists.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QPushButton>

#include "browser/GetInfoWindowController.h"
#include "browser/TAResumeDownloadWindowController.h"
#include "browser/tests/BrowserTestSupport.h"
#include "interface-kit/QSResponderChain.h"
#include "interface-kit/QSSheet.h"
#include "protocol/TAPartialFile.h"
#include "tasks/TAReceiveTransferTask.h"
#include "testing/TempDir.h"
#include "session/TAConnectionManager.h"
#include "session/TAShortcut.h"

using browsertest::waitFor;

namespace {

// Members are destroyed in reverse order, so windows_ goes before agent_ and no window held here
// outlasts the connection it shows.
class RemoteItemWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto shortcut = TAShortcut::shortcut();
        shortcut->setHostname("mac.example");
        shortcut->setUsername("me");
        agent_.connection().setShortcut(shortcut);
        agent_.connection().setName("Test Mac");
        // The windows are given the connection's id and look it up in the shared manager, so an
        // unregistered connection would count as gone.
        TAConnectionManager::sharedManager().registerConnection(agent_.shared());
        const auto& tree = agent_.tree();
        tree.writeFile("beta.bin", std::string(5000, 'b'));
        tree.writeFile("sub/inner.txt", std::string(12, 'i'));
        // The target is relative to the link's own folder. A failure here is fatal in SetUp(), and
        // googletest then skips the test's body.
        ASSERT_EQ(::symlink("beta.bin", (tree / "link").c_str()), 0);
    }
    void TearDown() override {
        // Runs after a failed ASSERT as well, which is why each window is put in windows_ as soon
        // as it is made.
        for (auto& w : windows_) w->close();
        windows_.clear();
    }

    // The item of that name from a real listing of the test folder.
    std::shared_ptr<TAFileItem> listedItem(const std::string& name) {
        // The agent serves the test tree as "/Test". Each call refreshes the listing, so it sees
        // files written just before.
        auto listing = agent_.refreshed("/Test");
        return listing->itemNamed(name);
    }

    std::shared_ptr<GetInfoWindowController> infoWindow(const std::string& name) {
        auto item = listedItem(name);
        // EXPECT because the ASSERT macros need a function returning void; a missing item is
        // reported and the null goes on to the controller.
        EXPECT_TRUE(item) << name;
        auto w = GetInfoWindowController::controllerForItem(agent_.connection().uniqueId(), item, "/Test/" + name);
        windows_.push_back(w);
        return w;
    }

    browsertest::AgentConnection agent_;
    std::vector<std::shared_ptr<QSWindowController>> windows_;
};

TEST_F(RemoteItemWindowsTest, InformationWindowFillsTheGeneralSectionForAFileAFolderAndALink) {
    auto file = infoWindow("beta.bin");
    EXPECT_EQ(file->displayName(), "beta.bin");
    EXPECT_FALSE(file->displayIcon().isNull());
    file->showWindow();
    // Has to be read before waitFor() turns the event loop, which may bring the agent's answer and
    // end the loading.
    EXPECT_TRUE(file->generalInfoViewController()->isLoading());
    ASSERT_TRUE(waitFor([&] { return file->fileItem() != nullptr; }));
    EXPECT_FALSE(file->generalInfoViewController()->isLoading());
    EXPECT_FALSE(file->isRefreshing()) << "an answered refresh may run again";
    // 5000 / 1024 is 4.88, and the short form drops the fraction; the exact count follows in
    // brackets.
    EXPECT_EQ(file->valueOfGeneralRow("Size:"), "4 KB (5,000 bytes)");
    EXPECT_EQ(file->valueOfGeneralRow("Where:"), "/Test/beta.bin");
    EXPECT_EQ(file->valueOfGeneralRow("Computer:"), "Test Mac");
    // The time of writing differs in each run, so the test looks just for the colon of a clock
    // time.
    EXPECT_TRUE(file->valueOfGeneralRow("Modified:").contains(":")) << file->valueOfGeneralRow("Modified:").toStdString();
    EXPECT_EQ(file->valueOfGeneralRow("Locked:"), "No");
    EXPECT_TRUE(file->valueOfGeneralRow("Original:").isEmpty());
    // Three letters each for owner, group and others, as in "rw-r--r--". The length alone is
    // checked, since the bits depend on the umask of the run.
    EXPECT_EQ(file->valueOfGeneralRow("Permissions:").trimmed().size(), 9);

    // A folder's size comes on request and is shown when it arrives.
    auto folder = infoWindow("sub");
    folder->showWindow();
    ASSERT_TRUE(waitFor([&] { return folder->fileItem() != nullptr; }));
    EXPECT_EQ(folder->valueOfGeneralRow("Size:"), "click to calculate size");
    folder->doCalcSize();
    // The request has gone out but the event loop has not turned, so the interim text still
    // stands.
    EXPECT_EQ(folder->valueOfGeneralRow("Size:"), "Calculating size...");
    ASSERT_TRUE(waitFor([&] { return folder->hasDirSize(); }));
    // The folder holds just inner.txt with its 12 bytes, so the sum counts file contents and not
    // the folder's own entry.
    EXPECT_EQ(folder->directorySize(), 12u);
    EXPECT_EQ(folder->valueOfGeneralRow("Size:"), "12 bytes");

    // A link is an alias to its original, which it names.
    auto link = infoWindow("link");
    link->showWindow();
    ASSERT_TRUE(waitFor([&] { return link->fileItem() != nullptr; }));
    EXPECT_TRUE(link->valueOfGeneralRow("Kind:").startsWith("Alias to ")) << link->valueOfGeneralRow("Kind:").toStdString();
    // Compares the ending, so the row may give the target relative or as a full path.
    EXPECT_TRUE(link->valueOfGeneralRow("Original:").endsWith("beta.bin"));

    // A person looks at this picture.
    link->generalInfoViewController()->setDisclosed(true);
    // Lets the section just opened be laid out before the window is grabbed.
    QCoreApplication::processEvents();
    // Without the variable the pictures go to a screenshots folder under the current directory.
    const char* binary = std::getenv("TAMO_BINARY_DIR");
    const std::filesystem::path shots = std::filesystem::path(binary ? binary : ".") / "screenshots";
    std::filesystem::create_directories(shots);
    const QPixmap picture = link->window()->grab();
    EXPECT_FALSE(picture.isNull());
    picture.save(QString::fromStdString((shots / "stacked-info-window.png").string()));
}

TEST_F(RemoteItemWindowsTest, InformationWindowOfAGoneConnectionRefusesAndStaysLoading) {
    auto item = listedItem("beta.bin");
    // No registered connection has the id -77, while the item itself is real, so the missing
    // connection is the one reason left to refuse.
    auto w = GetInfoWindowController::controllerForItem(-77, item, "/Test/beta.bin");
    windows_.push_back(w);
    w->showWindow();
    EXPECT_EQ(w->refusals(), 1);
    EXPECT_TRUE(w->generalInfoViewController()->isLoading());
    EXPECT_TRUE(w->checkConnectionAndShowSheetIfNoLongerConnected());
    // The sheet says so; the user dismisses it.
    int sheets = 0;
    // A sheet is a top-level window here, recognised by the class of its controller. Hidden ones
    // are passed over, so the count is of what the user would see.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* sheet = qobject_cast<QSSheet*>(QSResponderChain::windowControllerOf(top)); sheet && top->isVisible()) {
            ++sheets;
            sheet->endSheetWithOkAction();
        }
    // One sheet in all, though both showWindow() and the explicit check came upon the missing
    // connection.
    EXPECT_EQ(sheets, 1);
}

TEST_F(RemoteItemWindowsTest, InformationWindowOfAPathTheAgentRefusesSaysWhyInItsName) {
    auto item = listedItem("beta.bin");
    auto w = GetInfoWindowController::controllerForItem(agent_.connection().uniqueId(), item, "no/such/root");
    windows_.push_back(w);
    w->showWindow();
    // Waits for the refresh to end and not for an item, because a refused path never gets one.
    ASSERT_TRUE(waitFor([&] { return !w->isRefreshing(); }));
    EXPECT_TRUE(w->displayName().startsWith("Error: ")) << w->displayName().toStdString();
    EXPECT_EQ(w->fileItem(), nullptr);
}

}  // namespace

namespace {

std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators take each byte as it is, white space included. A file that cannot be
    // opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ResumeDownloadText, ShowsTheShareThatArrived) {
    // The share is rounded, so 999 of 1000, which is 99.9%, shows as 100%. An empty file counts as
    // complete: 0 of 0 has no quotient and gives 100%.
    struct Case {
        std::uint64_t received, total;
        const char* ending;
    } cases[] = {{512 * 1024, 1024 * 1024, "(50%)"}, {0, 1000, "(0%)"}, {0, 0, "(100%)"}, {999, 1000, "(100%)"}};
    for (const auto& c : cases)
        EXPECT_TRUE(TAResumeDownloadWindowController::downloadedText(c.received, c.total).ends_with(c.ending))
            << TAResumeDownloadWindowController::downloadedText(c.received, c.total);
}

TEST_F(RemoteItemWindowsTest, AnInterruptedDownloadOpenedInItsWindowResumesToAnIdenticalFile) {
    std::string contents(32 * 1024 * 1024, '\0');
    // A repeatable pattern in which neighbouring bytes differ: index 0 gives 0, and index 1 gives
    // 2654435761 >> 13 = 324027, whose low byte is 187. With equal bytes throughout, a part
    // written at the wrong offset would pass the final comparison.
    for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = char((i * 2654435761u) >> 13);
    agent_.tree().writeFile("big.bin", contents);
    tamo::testing::TempDir local;
    const std::string path = (std::filesystem::path(local.path()) / "big.bin").string();

    // The agent stops once a part has arrived, so the download cannot end
    // before it is interrupted.
    auto cut = TAReceiveTransferTask::receiveTransferTaskWithRemotePaths({"/Test/big.bin"}, local.path(), agent_.shared());
    cut->start();
    ASSERT_TRUE(waitFor([&] {
        std::error_code e;
        // On an error file_size() returns the largest value of its type, which passes the size
        // test, so a file not there yet is told apart by the error code alone.
        return std::filesystem::file_size(path, e) >= 1024 * 1024 && !e;
    }));
    ASSERT_EQ(::kill(agent_.agent().pid(), SIGSTOP), 0);
    cut->abort();
    // The agent must run again before the wait below, so that the aborted transfer can come to its
    // end.
    ASSERT_EQ(::kill(agent_.agent().pid(), SIGCONT), 0);
    ASSERT_TRUE(waitFor([&] { return cut->descriptor()->ended(); }));
    ASSERT_TRUE(cut->aborted()) << cut->exitMessage();
    cut.reset();

    // The receiving side lets go of the file (and its lock) once its last reference goes.
    std::shared_ptr<TAPartialFile> partial;
    // Null as long as the file cannot be taken as a partial one, so the condition tries again each
    // turn and keeps the first one it gets.
    ASSERT_TRUE(waitFor([&] { return (partial = TAPartialFile::withFileOnDisk(path)) != nullptr; }))
        << "the interrupted download left no partial file; on disk: "
        << (std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0) << " bytes";
    // The header's offset is also the number of bytes received: the window reports it, and the
    // resumed transfer must ask for the rest from exactly here.
    const std::uint64_t held = partial->headerOffset();
    auto window = TAResumeDownloadWindowController::controllerWithPartialFile(partial, path, nullptr);
    // Drops the test's own reference, so that it does not keep the partial file in use while the
    // window works with it.
    partial.reset();
    ASSERT_TRUE(window);
    windows_.push_back(window);
    window->showWindow();
    EXPECT_EQ(window->bytesReceived(), held);
    // Path and host are read back from the partial file, as the controller was told neither; this
    // is what lets a download resume after its task is gone.
    EXPECT_EQ(window->partialFileClientData().pathOnServer(), std::optional<std::string>("/Test/big.bin"));
    EXPECT_EQ(window->partialFileClientData().serverHostname(), std::optional<std::string>("mac.example"));
    EXPECT_EQ(window->window()->windowTitle(), "big.bin");
    EXPECT_EQ(window->valueOfRow("Partial File Name:"), "big.bin");
    // The total is fixed at 32 * 1024 * 1024 bytes, but how much had arrived at the cut differs
    // from run to run, so that part is left open.
    EXPECT_TRUE(window->valueOfRow("Downloaded:").contains(" of 32.00 MB (")) << window->valueOfRow("Downloaded:").toStdString();
    EXPECT_FALSE(window->valueOfRow("Kind:").isEmpty());
    EXPECT_TRUE(window->resumeButton()->isEnabled());
    EXPECT_TRUE(window->hintText().contains("mac.example"));

    // A person looks at this picture.
    const char* binary = std::getenv("TAMO_BINARY_DIR");
    const std::filesystem::path shots = std::filesystem::path(binary ? binary : ".") / "screenshots";
    std::filesystem::create_directories(shots);
    window->window()->grab().save(QString::fromStdString((shots / "resume-download-window.png").string()));

    // Without an open connection to that host, the connection window is asked
    // to connect there, and the download waits for it.
    std::vector<TAResumeDownloadWindowController::ConnectionRequest> asked;
    auto elsewhere = TAShortcut::shortcut();
    elsewhere->setHostname("elsewhere.example");
    auto home = agent_.connection().shortcut();
    // The connection stays live, but its host no longer matches the one in the file, so the second
    // window finds no connection to use.
    agent_.connection().setShortcut(elsewhere);
    {
        auto again = TAPartialFile::withFileOnDisk(path);
        auto second = TAResumeDownloadWindowController::controllerWithPartialFile(
            again, path, [&](const auto& request) { asked.push_back(request); });
        windows_.push_back(second);
        second->showWindow();
        second->doResume();
        // The handler has run by the time doResume() returns, as no event loop turn lies between.
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].hostname, "mac.example");
        EXPECT_FALSE(asked[0].password) << "no user, no keychain look-up";
        ASSERT_TRUE(asked[0].task);
        EXPECT_FALSE(asked[0].task->connection()) << "the task waits for its connection";
        EXPECT_EQ(asked[0].task->name(), "Download \"big.bin\"");
        EXPECT_FALSE(second->window()->isVisible());
    }
    // Put back before the first window resumes, since that one is to find this connection by its
    // host.
    agent_.connection().setShortcut(home);

    // The open connection to that host carries the rest.
    window->resumeButton()->click();
    auto resumed = window->resumeTask();
    ASSERT_TRUE(resumed);
    EXPECT_FALSE(window->window()->isVisible()) << "a resume closes the window";
    // Longer than the usual 30 seconds, because most of the 32 MB may still have to come.
    ASSERT_TRUE(waitFor([&] { return resumed->descriptor()->ended(); }, std::chrono::seconds(120)));
    EXPECT_TRUE(resumed->completed()) << resumed->exitMessage();
    // A single request at the held offset shows that the transfer went on from there and did not
    // start over at 0.
    EXPECT_EQ(resumed->requestedOffsets(), std::vector<std::uint64_t>{held});
    // Compared inside EXPECT_TRUE, so a failure does not print two strings of 32 MB.
    EXPECT_TRUE(contentsOf(path) == contents) << "the resumed file differs";
}

// An ordinary file, a folder and a missing path are each turned down with false, not with an
// exception. No handler is passed, as none of them gets as far as needing a connection.
TEST_F(RemoteItemWindowsTest, OpeningADocumentTakesPartialFilesOnly) {
    tamo::testing::TempDir local;
    const std::string plain = local.writeFile("plain.txt", "not partial");
    EXPECT_FALSE(taOpenPartialFileDocument(plain, nullptr));
    EXPECT_FALSE(taOpenPartialFileDocument(local.path(), nullptr));
    EXPECT_FALSE(taOpenPartialFileDocument(plain + ".missing", nullptr));
}

}  // namespace
