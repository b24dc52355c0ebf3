// The connect dialog end to end against a private sshd: what a user types
// and clicks, the sheets the connection's thread asks through, and what a
// successful login leaves behind (history, known host key, keyring).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "foundation/QSUserDefaults.h"
#include "session/OrrowfellConnectionHistory.h"
#include "session/SSHIOManager.h"
#include "session/SSHKeyImporter.h"
#include "session/TAConnectGUI.h"
#include "session/TAConnectionManager.h"
#include "session/TAConnectionStartup.h"
#include "session/TAKeychain.h"
#include "session/TAScriptCommand.h"
#include "tasks/TAShellServices.h"
#include "shell/TAAppDelegate.h"
#include "shell/TAApplicationServices.h"
#include "shell/TAConnectionListModel.h"
#include "shell/TAConnectionWindowController.h"
#include "windows/TAWindowManager.h"
#include "shell/TANetServiceResolver.h"
#include "interface-kit/QSBonjourBrowserController.h"
#include "interface-kit/QSElidingLabel.h"
#include "interface-kit/QSResponderChain.h"
#include "interface-kit/QSSheet.h"
#include <QTimer>
#include "testing/GuiTestEnvironment.h"
#include "testing/KeyringFixture.h"
#include "testing/ProcessRunner.h"
#include "testing/SshdFixture.h"
#include "testing/TestDefaults.h"

using namespace tamo::testing;
namespace fs = std::filesystem;

namespace {

// This is an upper limit and not a delay: a wait ends as soon as its condition holds, and only a
// failing test uses the full minute.
constexpr auto kWait = std::chrono::seconds(60);

// Runs the event loop until the condition holds.
bool runUntil(const std::function<bool()>& done) {
    // The main thread is drained before every check because the connection's thread asks its
    // questions there. Merely sleeping would leave those requests undelivered, and both sides
    // would wait for each other.
    return waitFor(
        [&] {
            drainMainThread();
            return done();
        },
        kWait);
}

// A start-up that shows the first-use sheet and then waits for data that
// never comes, as an agent upload does until the user cancels it.
class StalledInstallStartup : public TAConnectionStartup {
public:
    void runStartupConversation(TAConnection& connection) override {
        connection.gui()->showFirstUseSheet();
        // The fraction is deliberate: the sheet is expected to show 42.4 as 42%.
        connection.gui()->updateFirstUseInstallCompletionPercentage(42.4);
        std::uint8_t byte = 0;
        connection.read(&byte, 1);  // throws once the attempt is cancelled
    }
};

// Shared set-up for two fixtures with different gtest parents, so it does not derive from
// ::testing::Test itself. The lower-case setUp and tearDown are called from each fixture's real
// hooks.
class ConnectionWindowBase {
protected:
    // A skip returns from this function before the dialog is made. gtest still runs the tear-down
    // afterwards, which is why tearDown checks dialog_ for null.
    void setUp() {
        if (!sshd_.running()) GTEST_SKIP_("no sshd");
        if (!sshd_.hasPasswordUser()) GTEST_SKIP_("needs root for a password user");
        auto& defaults = QSUserDefaults::standardUserDefaults();
        // Key login and the keyring are both switched off, so a test logs in with the typed
        // password unless it turns one of them on itself.
        defaults.setBool(false, SSHIOManager::kUsePublicKeyDefault);
        defaults.setBool(false, TAConnectionWindowController::kUseKeychainKey);
        // The importer is shared by the process, so a key read by an earlier test is removed
        // before this one starts.
        SSHKeyImporter::importer()->deleteKey();
        dialog_ = TAConnectionWindowController::controller(services_);
        dialog_->showWindow();
        drainMainThread();
    }
    // The order matters: connections are ended and their threads waited for, then the calls they
    // left for the main thread are run while the dialog still exists, and only then is it closed.
    // Last, a start-up put in by a test is taken out again.
    void tearDown() {
        for (const auto& connection : TAConnectionManager::sharedManager().connections()) {
            connection->disconnect();
            connection->waitUntilThreadFinished(kWait);
        }
        drainMainThread();
        if (dialog_) dialog_->close();
        TAConnectionStartup::install(nullptr);
    }

    template <typename T>
    T* outlet(const char* name) const {
        return dialog_->window()->findChild<T*>(name);
    }
    // Types into each field in turn, moving the focus as a user does.
    void type(const std::string& address, const std::string& user, const std::string& password) {
        // The address and user fields are editable combo boxes, so the keys must go to the line
        // edit inside them. The password field is a line edit already.
        const std::pair<QLineEdit*, std::string> fields[] = {{outlet<QComboBox>("txtAddress")->lineEdit(), address},
                                                             {outlet<QComboBox>("txtUsername")->lineEdit(), user},
                                                             {outlet<QLineEdit>("txtPassword"), password}};
        for (const auto& [field, text] : fields) {
            field->setFocus();
            // Draining after the focus change lets whatever reacts to leaving the previous field
            // finish before the next one is typed into.
            drainMainThread();
            QTest::keyClicks(field, QString::fromStdString(text));
        }
    }
    std::string address() const { return sshd_.host() + ":" + std::to_string(sshd_.port()); }
    // The known hosts dictionary uses brackets where the address field does not: for a host "box"
    // on port 2222 the user types box:2222 and the key is stored under [box]:2222.
    std::string knownHostsKey() const { return "[" + sshd_.host() + "]:" + std::to_string(sshd_.port()); }
    // This replaces the whole dictionary, so afterwards the given key is the only known host.
    // Giving the server's own key avoids the fingerprint sheet, and giving another one provokes
    // the warning.
    void knowHostKey(const std::string& key) {
        QSUserDefaults::standardUserDefaults().setObject(PlistValue(PlistDictionary{{knownHostsKey(), PlistValue(key)}}),
                                                         TAKnownHostsDefaultsKey);
    }
    // No dictionary, no entry for this server and an entry that is not a string all give nullopt.
    std::optional<std::string> knownKey() const {
        auto known = QSUserDefaults::standardUserDefaults().dictionaryForKey(TAKnownHostsDefaultsKey);
        if (!known || !known->count(knownHostsKey())) return std::nullopt;
        return known->at(knownHostsKey()).asString() ? std::optional(*known->at(knownHostsKey()).asString()) : std::nullopt;
    }
    // A failed ASSERT leaves only this helper and not the calling test, which goes on with the
    // failure recorded.
    void click(QDialog* sheet, const char* button) {
        ASSERT_NE(sheet, nullptr);
        auto* b = sheet->findChild<QPushButton*>(button);
        ASSERT_NE(b, nullptr) << button;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    std::shared_ptr<TAConnection> liveConnection() const {
        for (const auto& c : TAConnectionManager::sharedManager().connections())
            if (c->isConnected()) return c;
        return nullptr;
    }
    // An attempt is over only when all three hold: the dialog has let go of its connection,
    // Connect can be pressed again, and the manager has no connection left. They need not become
    // true in the same turn of the event loop.
    bool attemptEnded() const {
        return !dialog_->connection() && outlet<QPushButton>("btnConnect")->isEnabled() &&
               TAConnectionManager::sharedManager().connections().empty();
    }
    // A missing sheet or label gives an empty string, so this can be polled before the sheet has
    // appeared.
    std::string label(QDialog* sheet, const char* name) const {
        auto* l = sheet ? sheet->findChild<QLabel*>(name) : nullptr;
        return l ? l->text().toStdString() : "";
    }

    // Members are destroyed from the bottom up: the dialog's reference goes first, then the
    // services it was built with, then the defaults and the server.
    SshdFixture sshd_;
    TestDefaults defaults_;
    TAApplicationServices services_{TAApplicationServices::Parts{}};
    std::shared_ptr<TAConnectionWindowController> dialog_;
};

class ConnectionWindow : public ::testing::Test, protected ConnectionWindowBase {
protected:
    void SetUp() override { setUp(); }
    void TearDown() override { tearDown(); }
};

class ConnectionWindowWithKeyring : public KeyringTest, protected ConnectionWindowBase {
protected:
    void SetUp() override {
        KeyringTest::SetUp();
        // KeyringTest may already have skipped the test, and then neither a server check nor a
        // dialog is wanted.
        if (IsSkipped()) return;
        setUp();
    }
    void TearDown() override { tearDown(); }
};

// The whole first connection: a new host key accepted and saved, the agent
// installed under the first-use sheet, and afterwards the dialog closed
// with the history, the known host and the keyring filled, and the
// password nowhere in the stored defaults.
TEST_F(ConnectionWindowWithKeyring, TypingHostUserAndPasswordConnectsAndRemembersTheLogin) {
    // setUp switched the keyring off. It is switched on here, before the login, so that the
    // password gets saved.
    QSUserDefaults::standardUserDefaults().setBool(true, TAConnectionWindowController::kUseKeychainKey);
    // The agent is installed below Library in the user's home. Removing that folder makes this a
    // first connection, so the install and its sheet have to happen.
    fs::remove_all(fs::path(sshd_.home()) / "Library");
    type(address(), sshd_.userName(), sshd_.password());
    auto* connect = outlet<QPushButton>("btnConnect");
    ASSERT_TRUE(connect->isEnabled());
    QTest::mouseClick(connect, Qt::LeftButton);
    // The button changes during the click itself, before any connection event has been handled.
    EXPECT_EQ(outlet<QPushButton>("btnCancel")->text(), "Stop");

    ASSERT_TRUE(runUntil([&] { return dialog_->fingerprintSheet() != nullptr; })) << sshd_.serverLog();
    EXPECT_EQ(label(dialog_->fingerprintSheet(), "txtNewFingerprintHeading"),
              "Do you want to accept and save the remote computer's fingerprint?");
    // The sheet must show the fingerprint of the key this server really has, since that is what
    // the user is asked to compare.
    EXPECT_EQ(label(dialog_->fingerprintSheet(), "txtNewFingerprint"), sshd_.hostKeyFingerprint());
    click(dialog_->fingerprintSheet(), "btnNewFingerprintAcceptAndSave");

    // The first-use sheet comes and goes while the connection is being made, so each round of the
    // wait notes whether it is up. Looking only afterwards would miss it.
    bool sawFirstUse = false;
    ASSERT_TRUE(runUntil([&] {
        sawFirstUse = sawFirstUse || dialog_->firstUseSheet() != nullptr;
        return liveConnection() != nullptr && !dialog_->window()->isVisible();
    })) << sshd_.serverLog();
    EXPECT_TRUE(sawFirstUse);
    EXPECT_TRUE(fs::exists(fs::path(sshd_.home()) / "Library/Application Support/Tamo/2.7/TamoTool"));
    EXPECT_EQ(knownKey(), sshd_.hostKeyText());
    const auto& entries = OrrowfellConnectionHistory::sharedHistory().orderedEntries();
    ASSERT_FALSE(entries.empty());
    // The history keeps the address with its port, as typed, and the newest login comes first.
    EXPECT_EQ(entries.front()->hostname(), address());
    EXPECT_EQ(entries.front()->username(), sshd_.userName());
    EXPECT_EQ(TAKeychain::getPasswordFromKeychainForHostname(address(), sshd_.userName(), std::nullopt, nullptr, nullptr),
              sshd_.password());
    EXPECT_EQ(QSUserDefaults::standardUserDefaults().stringForKey(TAConnectionWindowController::kLastUsedAddressKey),
              address());
    // The raw bytes of the file are searched, not single keys, so a password stored under any name
    // would be found.
    std::ifstream stored(QSUserDefaults::standardUserDefaults().filePath(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(sshd_.password()), std::string::npos) << "no password in the defaults";

    // A new dialog fills the password from the keyring once host and user are known.
    auto next = TAConnectionWindowController::controller(services_);
    next->showWindow();
    // No password is handed over here, so the one read on the next line can only have come from
    // the keyring.
    next->fillFieldsForExternalObject(address(), sshd_.userName(), std::nullopt, {}, false);
    EXPECT_EQ(next->inputPassword(), sshd_.password());
    EXPECT_TRUE(next->isPopulated());
    next->close();
}

TEST_F(ConnectionWindow, AWrongPasswordAsksAgainAndTheRightOneConnects) {
    // With the server's key already known no fingerprint sheet appears, and the password sheet is
    // the first one to wait for.
    knowHostKey(sshd_.hostKeyText());
    type(address(), sshd_.userName(), "not the password");
    QTest::mouseClick(outlet<QPushButton>("btnConnect"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return dialog_->incorrectPasswordSheet() != nullptr; })) << sshd_.serverLog();
    EXPECT_EQ(label(dialog_->incorrectPasswordSheet(), "txtIncorrectPasswordMessage"),
              "The remote computer at " + sshd_.host() + " did not accept your password. Please re-enter your password "
              "for username \"" + sshd_.userName() + "\".");
    // The dialog's own password field still holds the wrong text. The second try must use what is
    // typed into the sheet.
    QTest::keyClicks(dialog_->incorrectPasswordSheet()->findChild<QLineEdit*>("txtIncorrectPasswordReentry"),
                     QString::fromStdString(sshd_.password()));
    click(dialog_->incorrectPasswordSheet(), "btnIncorrectPasswordTryAgain");
    ASSERT_TRUE(runUntil([&] { return liveConnection() != nullptr && !dialog_->window()->isVisible(); }))
        << sshd_.serverLog();
    EXPECT_EQ(dialog_->identifier(), std::string(TAConnectionWindowController::kIdentifier));
}

TEST_F(ConnectionWindow, CancelInThePasswordSheetEndsTheAttemptAndKeepsTheDialog) {
    knowHostKey(sshd_.hostKeyText());
    type(address(), sshd_.userName(), "not the password");
    QTest::mouseClick(outlet<QPushButton>("btnConnect"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return dialog_->incorrectPasswordSheet() != nullptr; }));
    click(dialog_->incorrectPasswordSheet(), "btnIncorrectPasswordCancel");
    ASSERT_TRUE(runUntil([&] { return attemptEnded(); }));
    EXPECT_TRUE(dialog_->window()->isVisible());
    // The button read "Stop" while the attempt ran. Its old text shows that the dialog is ready
    // for another try.
    EXPECT_EQ(outlet<QPushButton>("btnCancel")->text(), "Cancel");
    EXPECT_EQ(liveConnection(), nullptr);
}

TEST_F(ConnectionWindow, AChangedHostKeyWarnsAndStopRefusesIt) {
    const std::string other = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOaN7bM0Bk9Vd8n3Pq5u7cVb1dYy0CzXWJ0bA0S1mX9b";
    // A different key stored for the same host and port turns the question about a new host into a
    // warning about a changed one.
    knowHostKey(other);
    type(address(), sshd_.userName(), sshd_.password());
    QTest::mouseClick(outlet<QPushButton>("btnConnect"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return dialog_->fingerprintSheet() != nullptr; }));
    EXPECT_EQ(label(dialog_->fingerprintSheet(), "txtNewFingerprintHeading"),
              "Warning: IT IS POSSIBLE THAT SOMEONE IS DOING SOMETHING NASTY!");
    EXPECT_TRUE(dialog_->fingerprintSheet()->findChild<QPushButton*>("btnNewFingerprintCancel")->isDefault())
        << "Return stops rather than accepts";
    click(dialog_->fingerprintSheet(), "btnNewFingerprintCancel");
    ASSERT_TRUE(runUntil([&] { return attemptEnded(); }));
    // Refusing must leave the stored key alone. If it were overwritten, the next attempt would
    // connect without a warning.
    EXPECT_EQ(knownKey(), other) << "the stored key stays";
    EXPECT_EQ(liveConnection(), nullptr);
}

TEST_F(ConnectionWindow, CancelDuringTheAgentInstallEndsTheAttempt) {
    knowHostKey(sshd_.hostKeyText());
    // The start-up must be replaced before Connect is pressed, because the connection uses
    // whichever one is installed. tearDown takes it out again.
    TAConnectionStartup::install(std::make_shared<StalledInstallStartup>());
    type(address(), sshd_.userName(), sshd_.password());
    QTest::mouseClick(outlet<QPushButton>("btnConnect"), Qt::LeftButton);
    // The sheet and its progress text arrive as two separate requests, so the wait is for the
    // text. Waiting for the sheet alone could find the label still empty.
    ASSERT_TRUE(runUntil([&] {
        return dialog_->firstUseSheet() && !label(dialog_->firstUseSheet(), "txtFirstUseProgress").empty();
    })) << sshd_.serverLog();
    EXPECT_EQ(label(dialog_->firstUseSheet(), "txtFirstUseProgress"), "Preparing remote system...(42% complete)");
    // The start-up is blocked in a read at this point. Cancelling has to make that read throw, or
    // the connection's thread would never finish.
    click(dialog_->firstUseSheet(), "btnFirstUseCancel");
    ASSERT_TRUE(runUntil([&] { return attemptEnded() && dialog_->firstUseSheet() == nullptr; }));
    EXPECT_TRUE(dialog_->window()->isVisible());
}

// A script's transfer whose connection cannot be made is answered at once,
// with error 5 and the connection's reason, not when somebody closes the
// connect dialog that shows the failure: a closed port, a user the server
// refuses (no key, no password), a changed host key refused, an attempt
// cancelled.
class ScriptConnection : public ConnectionWindow {
protected:
    // Passes what a script command wants opened to the application delegate, so the command takes
    // the same way to the connect dialog as in the running application.
    class DelegateOpener final : public TAShortcutOpener {
    public:
        explicit DelegateOpener(TAAppDelegate& delegate) : delegate_(delegate) {}
        void openURL(const std::string& url) override { delegate_.openURL(url); }
        void openShortcut(const std::shared_ptr<TAShortcut>& shortcut) override { delegate_.openShortcut(shortcut); }

    private:
        // Held by reference: the opener is kept by a command, and the fixture's delegate must
        // outlive it.
        TAAppDelegate& delegate_;
    };
    // The connect dialog the script's shortcut opened.
    std::shared_ptr<TAConnectionWindowController> scriptDialog() {
        // The fixture's own dialog is registered under the same class name, so it is passed over.
        // The result is nullptr until the script's dialog has opened.
        for (const auto& c : services_.windowManager().windowControllersOfClassNamed("TAConnectionWindowController"))
            if (c != dialog_) return std::dynamic_pointer_cast<TAConnectionWindowController>(c);
        return nullptr;
    }
    // Declared in the derived class, so it is built after the base's services_ and destroyed
    // before it.
    TAAppDelegate delegate_{services_};
};

TEST_F(ScriptConnection, AScriptWhoseConnectionFailsIsAnsweredAtOnceWithTheReason) {
    int closedPort = 0;
    {
        // Binding to port 0 makes the system choose a free port, and getsockname tells which. The
        // socket never listens and is closed again, so a connection to that port is refused.
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length), 0);
        closedPort = ntohs(a.sin_port);
        ::close(s);
    }
    const std::string otherKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOaN7bM0Bk9Vd8n3Pq5u7cVb1dYy0CzXWJ0bA0S1mX9b";
    // What the test does while the script waits: nothing, press the refusing button in the
    // fingerprint sheet, or cancel the whole dialog with that sheet still up.
    enum class Then { wait, refuseHostKey, cancelAtHostKey };
    struct Case {
        const char* name;
        bool closed;
        const char* user;      // nullptr: the server's user
        bool withKey;          // a login key and no password, else the user's password
        const char* knownKey;  // nullptr: the server's own
        Then then;
    };
    const Case cases[] = {
        {"closed port", true, nullptr, false, nullptr, Then::wait},
        {"wrong user", false, "tamo-nobody-here", true, nullptr, Then::wait},
        {"host key refused", false, nullptr, false, otherKey.c_str(), Then::refuseHostKey},
        {"cancelled", false, nullptr, false, otherKey.c_str(), Then::cancelAtHostKey},
    };
    TempDir downloads("tamo-script-downloads");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server's own key lets a case run without a question. The other key stops it at the
        // fingerprint sheet, where the last two cases step in.
        knowHostKey(c.knownKey ? c.knownKey : sshd_.hostKeyText());
        QSUserDefaults::standardUserDefaults().setBool(c.withKey, SSHIOManager::kUsePublicKeyDefault);
        if (c.withKey) {
            SSHKeyImporter::importer()->setKeyFilePaths({sshd_.keyPath(SshdFixture::Key::Plain)});
            SSHKeyImporter::importer()->setPassphrase(std::nullopt);
            ASSERT_TRUE(SSHKeyImporter::importer()->readKey());
        } else {
            // The wrong user case loads a key into the shared importer, and it must not reach the
            // cases that follow.
            SSHKeyImporter::importer()->deleteKey();
        }
        PlistDictionary arguments{{"remoteHost", PlistValue(sshd_.host())},
                                  {"port", PlistValue(c.closed ? closedPort : sshd_.port())},
                                  {"username", PlistValue(std::string(c.user ? c.user : sshd_.userName()))},
                                  {"localFolder", PlistValue(downloads.path())}};
        // With a login key no password is passed at all, so the server's refusal of the key is
        // final and there is nothing else to try.
        if (!c.withKey) arguments["password"] = PlistValue(sshd_.password());
        auto command = std::make_shared<TADownloadScriptCommand>(PlistValue("remote.txt"), arguments);
        // Shared with the reply, which may come after a failed case has ended.
        auto answer = std::make_shared<std::optional<std::pair<int, std::string>>>();
        const auto started = std::chrono::steady_clock::now();
        // The callback stores its answer and checks that the result is false, which is different
        // from no result at all. It runs when the connection attempt ends, long after
        // executeCommand has returned.
        command->executeCommand(
            [answer](const TAScriptCommand& answered, std::optional<bool> result) {
                EXPECT_EQ(result, false);
                *answer = std::pair(answered.scriptErrorNumber(), answered.scriptErrorString().value_or(""));
            },
            std::make_shared<DelegateOpener>(delegate_));
        if (c.then != Then::wait) {
            // The dialog and its sheet appear some time after the command starts, so both are
            // waited for before acting on them.
            ASSERT_TRUE(runUntil([&] { return scriptDialog() && scriptDialog()->fingerprintSheet(); }))
                << sshd_.serverLog();
            if (c.then == Then::refuseHostKey) click(scriptDialog()->fingerprintSheet(), "btnNewFingerprintCancel");
            else scriptDialog()->doCancel();
        }
        // Nothing has dismissed the failure sheet yet. An answer that waited for that would not
        // arrive, and this wait would run out.
        ASSERT_TRUE(runUntil([&] { return answer->has_value(); })) << sshd_.serverLog();
        // This is stricter than the 60 seconds the wait itself allows, so an answer that comes but
        // comes late fails too.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
        const auto [number, text] = **answer;
        EXPECT_EQ(number, TAScriptErrorCommandFailed);
        const std::string prefix =
            "the AppleScript command failed because the connection to the remote computer could not be made: ";
        EXPECT_EQ(text.substr(0, prefix.size()), prefix) << text;
        EXPECT_GT(text.size(), prefix.size()) << "with the connection's reason";
        // Only the wrong user case names a user. There the reason is fixed by the server's address
        // and that name, so it can be compared whole.
        if (c.user) {
            EXPECT_EQ(text.substr(prefix.size()), "The remote computer at " + sshd_.host() +
                                                      " did not accept the login for username \"" + c.user + "\".");
        }
        if (c.then == Then::cancelAtHostKey) {
            EXPECT_EQ(text.substr(prefix.size()), "The connection attempt was cancelled.");
        }
        // The failure sheet the dialog shows is dismissed, as a person would.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* sheet = qobject_cast<QSSheet*>(QSResponderChain::windowControllerOf(top));
                sheet && top->isVisible())
                sheet->endSheetWithOkAction();
        // The next case looks for any connect dialog other than the fixture's, so this one has to
        // be gone before then or it would be taken for the new one.
        if (auto dialog = scriptDialog()) dialog->close();
        drainMainThread();
    }
    SSHKeyImporter::importer()->deleteKey();
}

// The address field's reading: host, port and the address with its port.
TEST_F(ConnectionWindow, TheAddressFieldSplitsHostAndPort) {
    struct Case {
        const char* typed;
        const char* host;
        int port;
        const char* hostAndPort;
    };
    // Port 22 is the default and is left out of the joined form, so "host:22" reads back as "host"
    // while "host:2222" stays whole. An empty or non-numeric port also gives 22, and blanks and
    // line breaks around the address are dropped.
    for (const Case& c : {Case{"host:2222", "host", 2222, "host:2222"}, Case{"host:22", "host", 22, "host"},
                          Case{"host:", "host", 22, "host"}, Case{"host:abc", "host", 22, "host"},
                          Case{"  host \n", "host", 22, "host"}}) {
        SCOPED_TRACE(c.typed);
        outlet<QComboBox>("txtAddress")->setEditText(c.typed);
        EXPECT_EQ(dialog_->inputAddress(), c.host);
        EXPECT_EQ(dialog_->inputPort(), c.port);
        EXPECT_EQ(dialog_->inputAddressAndPort(), c.hostAndPort);
    }
    outlet<QLineEdit>("txtPassword")->setText(" secret ");
    EXPECT_EQ(dialog_->inputPassword(), " secret ") << "a password is never trimmed";
}

// A host name of any length leaves the window as wide as it was: the status
// line elides it (the whole text is its tool tip) and the address field scrolls.
TEST(ConnectionWindowLayout, ALongHostNameNeverWidensTheWindow) {
    // No server is needed: the status line is driven directly and nothing is connected.
    TestDefaults defaults;
    TAApplicationServices services{TAApplicationServices::Parts{}};
    auto dialog = TAConnectionWindowController::controller(services);
    dialog->showWindow();
    drainMainThread();
    QWidget* window = dialog->window();
    // The width is taken once the window has been shown and laid out, and before any long text
    // goes in, so it is the width to keep.
    const int width = window->width();
    const std::string host = "a-very-long-host-name-of-a-build-machine-in-a-lab-far-away.department.example-university.edu";
    auto* address = window->findChild<QComboBox*>("txtAddress");
    ASSERT_NE(address, nullptr);
    address->setEditText(QString::fromStdString(host));
    const std::string status = "Connecting to " + host + " as a-rather-long-user-name...";
    dialog->startProgressIndicatorWithMessage(status);
    drainMainThread();
    EXPECT_EQ(window->width(), width);
    // The hint is checked as well as the width: a minimum above the present width would push the
    // window wider at a later layout.
    EXPECT_LE(window->minimumSizeHint().width(), width);
    auto* line = window->findChild<QSElidingLabel*>("txtProgress");
    ASSERT_NE(line, nullptr);
    // 0x2026 is the ellipsis character, so finding it proves the text was shortened and not merely
    // clipped at the edge.
    EXPECT_TRUE(line->displayedText().contains(QChar(0x2026))) << line->displayedText().toStdString();
    EXPECT_LE(line->fontMetrics().horizontalAdvance(line->displayedText()), line->contentsRect().width());
    // repaint draws at once, without waiting for the event loop, so the tool tip is read from a
    // line that has been painted with this text.
    line->repaint();
    EXPECT_EQ(line->toolTip().toStdString(), status);
    // The line has the window's width: the status texts of a connection read whole.
    const std::string waiting = "Waiting for you to check the remote computer's fingerprint...";
    dialog->startProgressIndicatorWithMessage(waiting);
    drainMainThread();
    // A text that fits must come through unshortened, which guards against a line that is too
    // narrow or that elides everything.
    EXPECT_EQ(line->displayedText().toStdString(), waiting);
    dialog->stopProgressIndicator();
    dialog->close();
}

TEST(ConnectionListModel, PassesTheModelTesterAndFollowsItsSource) {
    // The model's source function reads this vector by reference, so the test can change the rows
    // under it.
    std::vector<TAConnectionListModel::Row> rows{{"alpha", "ann"}};
    TAConnectionListModel model([&] { return rows; });
    // The tester watches the model's signals and indexes from here on. In Fatal mode an
    // inconsistency, such as rows changing without the matching signals, aborts the run.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.rowCount(), 1);
    rows.push_back({"beta", "bob"});
    // The model is not told about the new row by the vector itself. reload has to fetch the rows
    // again and announce the change.
    model.reload();
    EXPECT_EQ(model.rowCount(), 2);
    // Both indexes count from zero: row 1 is beta, and column 1 is its user name.
    EXPECT_EQ(model.data(model.index(1, 1)).toString(), "bob");
}

}  // namespace

namespace {

// A network with one SSH host announced, "Test Mac", whose address is the
// test server's.
class OneHostBrowser : public QSServiceBrowser {
public:
    void setDelegate(QSServiceBrowserDelegate* delegate) override { delegate_ = delegate; }
    // The host is announced within the call itself, so a search has its result by the time it
    // returns. The requested type is echoed back, and without a delegate nothing happens.
    void searchForServicesOfType(const std::string& type, const std::string&) override {
        if (!delegate_) return;
        delegate_->netServiceBrowserWillSearch();
        delegate_->netServiceBrowserDidFindService({"Test Mac", type, "local."}, false);
    }
    void stop() override {}

private:
    QSServiceBrowserDelegate* delegate_ = nullptr;
};

// Answers every name with the same address, whatever was asked, and records the names so the test
// can check them.
class FixedResolver : public TANetServiceResolver {
public:
    explicit FixedResolver(std::string answer) : answer_(std::move(answer)) {}
    void resolve(const QSNetService& service, int, Done done) override {
        resolved.push_back(service.name);
        // The answer comes from the event loop after resolve has returned, as a real lookup's
        // would. The lambda holds its own copies of the callback and the text, so it does not
        // touch the resolver when it fires.
        QTimer::singleShot(0, [done, answer = answer_] { done(answer); });
    }
    void stop() override {}
    // Static because the resolvers are made by a factory and handed away, leaving the test no
    // instance to ask. Names from all resolvers in the process collect here, and the test below
    // expects exactly one.
    inline static std::vector<std::string> resolved;

private:
    std::string answer_;
};

// Not built on ConnectionWindowBase, because the browser and resolver must be in the parts before
// the services are constructed. That is why services_ is a pointer filled in by SetUp.
class BonjourConnectionWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sshd_.running() || !sshd_.hasPasswordUser()) GTEST_SKIP() << "needs sshd and root";
        TAApplicationServices::Parts parts;
        parts.makeServiceBrowser = [] { return std::make_unique<OneHostBrowser>(); };
        // The factory captures the fixture and reads the server's address when a resolver is made,
        // so sshd_ has to outlive the services.
        parts.makeNetServiceResolver = [this] {
            return std::make_unique<FixedResolver>(sshd_.host() + ":" + std::to_string(sshd_.port()));
        };
        services_ = std::make_unique<TAApplicationServices>(std::move(parts));
        auto& defaults = QSUserDefaults::standardUserDefaults();
        defaults.setBool(false, SSHIOManager::kUsePublicKeyDefault);
        defaults.setBool(false, TAConnectionWindowController::kUseKeychainKey);
        // The server's key is known beforehand, so no fingerprint sheet interrupts a test that is
        // only about finding the host.
        defaults.setObject(PlistValue(PlistDictionary{{"[" + sshd_.host() + "]:" + std::to_string(sshd_.port()),
                                                       PlistValue(sshd_.hostKeyText())}}),
                           TAKnownHostsDefaultsKey);
    }
    void TearDown() override {
        for (const auto& connection : TAConnectionManager::sharedManager().connections()) {
            connection->disconnect();
            connection->waitUntilThreadFinished(kWait);
        }
        // Calls left over from the connection threads are run while the services still exist.
        // After a skip services_ is null, and resetting it does nothing.
        drainMainThread();
        services_.reset();
    }
    SshdFixture sshd_;
    TestDefaults defaults_;
    std::unique_ptr<TAApplicationServices> services_;
};

// A Bonjour name typed in the address field is resolved to the server's
// address and port, and the connection keeps both the name and the address.
TEST_F(BonjourConnectionWindow, ABonjourNameIsResolvedAndConnected) {
    auto dialog = TAConnectionWindowController::controller(*services_);
    dialog->showWindow();
    // The browser announces its host during the search, so the count is right as soon as the
    // window is shown.
    EXPECT_EQ(dialog->rendezvousBrowserController()->count(), 1);
    dialog->fillFieldsForExternalObject("Test Mac", sshd_.userName(), sshd_.password(), {}, false);
    dialog->doConnect();
    std::shared_ptr<TAConnection> live;
    ASSERT_TRUE(runUntil([&] {
        // The connection is kept in a shared pointer outside the lambda, so its shortcut can be
        // examined after the wait.
        for (const auto& c : TAConnectionManager::sharedManager().connections())
            if (c->isConnected()) live = c;
        return live != nullptr;
    })) << sshd_.serverLog();
    EXPECT_EQ(FixedResolver::resolved, std::vector<std::string>{"Test Mac"});
    // The name the user typed survives next to the resolved address: the host and port come from
    // the resolver's single "host:port" answer, split into two.
    EXPECT_EQ(live->shortcut()->rendezvousName(), "Test Mac");
    EXPECT_EQ(live->shortcut()->hostname(), sshd_.host());
    EXPECT_EQ(live->shortcut()->port(), sshd_.port());
}

// A Bonjour name nobody announces ends the attempt after 8 s with a sheet
// that says so.
TEST_F(BonjourConnectionWindow, ANameNobodyAnnouncesEndsTheAttempt) {
    auto dialog = TAConnectionWindowController::controller(*services_);
    dialog->showWindow();
    dialog->setShortcut(TAShortcut::shortcut());
    // The shortcut marks the name as a Bonjour name. The browser announces only "Test Mac", so the
    // search for this one finds nothing.
    dialog->shortcut()->setRendezvousName("Nowhere Mac");
    dialog->fillFieldsForExternalObject("Nowhere Mac", sshd_.userName(), sshd_.password(), {}, false);
    dialog->doConnect();
    // The connection exists from the moment the search begins, which is why its release can be
    // checked once the search has failed.
    ASSERT_NE(dialog->connection(), nullptr);
    std::shared_ptr<QSWindowController> sheet;
    ASSERT_TRUE(runUntil([&] {
        // The failure sheet is a window controller of its own, so it is found through the window
        // manager by its class name.
        auto sheets = OrrowfellWindowManager::sharedManager().windowControllersOfClassNamed("QSSheet");
        if (!sheets.empty()) sheet = sheets.front();
        return sheet != nullptr;
    }));
    auto* heading = sheet->window()->findChild<QLabel*>("txtHeading");
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->text(), "Couldn't find a computer named \"Nowhere Mac\"");
    EXPECT_EQ(dialog->connection(), nullptr);
    // The dialog drops its connection first, and the connection leaves the manager only when it
    // has wound up, so this part is waited for.
    EXPECT_TRUE(runUntil([] { return TAConnectionManager::sharedManager().connections().empty(); }));
    sheet->close();
}

}  // namespace
