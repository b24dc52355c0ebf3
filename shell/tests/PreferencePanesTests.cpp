// The General, Warnings and Security panes against the user defaults, and
// the troubleshooting report.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "foundation/QSUserDefaults.h"
#include "session/SSHIOManager.h"
#include "session/SSHKeyImporter.h"
#include "shell/TAAppDelegate.h"
#include "shell/TAPreferencePanes.h"
#include <QUrl>
#include <QUrlQuery>
#include "windows/TAPrefs.h"
#include "shell/TroubleshootingReport.h"
#include "tasks/TATaskList.h"
#include "testing/GuiTestEnvironment.h"
#include "testing/ProcessRunner.h"
#include "testing/TestDefaults.h"

using namespace tamo::testing;

namespace {

// Shows real preference panes offscreen and checks both directions: stored defaults filling the
// controls, and controls writing defaults. The fixture makes a pane's view, shows it and hands it
// to the test, which finds controls by object name. Values meant to be displayed are stored before
// the view is shown, because showing is what fills it. The tests after these need no pane: they
// check the text of the troubleshooting report and the feedback mail address that can carry it.
class PreferencePanes : public ::testing::Test {
protected:
    // The pane's view, shown (which fills it), owned by the test.
    std::unique_ptr<QWidget> show(const OrrowfellPreferencePane& pane) {
        // The view has no parent, so the unique pointer deletes it, and everything inside it, at
        // the end of the test's scope.
        std::unique_ptr<QWidget> view(pane.makeView());
        view->show();
        drainMainThread();
        return view;
    }
    template <typename T>
    static T* outlet(const std::unique_ptr<QWidget>& view, const char* name) {
        // Searches all descendants and gives null when no control has both this name and this
        // type.
        return view->findChild<T*>(name);
    }
    QSUserDefaults& defaults() { return defaults_.defaults(); }
    TestDefaults defaults_;
};

TEST_F(PreferencePanes, GeneralShowsTheFontSizeClampedAndWritesWhatIsChosen) {
    struct Case {
        double stored;
        int shown;
    };
    // Sizes outside the range are shown at its nearest end: 20 becomes 16 and 7.5 becomes 9, while
    // 12 stays as it is.
    for (const Case& c : {Case{20, 16}, Case{7.5, 9}, Case{12, 12}}) {
        defaults().setDouble(c.stored, GeneralPreferencesPaneController::kFontSizeKey);
        // A new view for each case, since the stored size is read when the view is shown.
        auto view = show(GeneralPreferencesPaneController::pane());
        EXPECT_EQ(outlet<QComboBox>(view, "popFontSize")->currentData().toInt(), c.shown) << c.stored;
    }
    auto view = show(GeneralPreferencesPaneController::pane());
#ifdef TAMO_SCREENSHOT_DIR
    // For a person to look at.
    EXPECT_FALSE(view->grab().isNull());
    view->grab().save(QString(TAMO_SCREENSHOT_DIR) + "/Tamo-general-preferences.png");
#endif
    auto* size = outlet<QComboBox>(view, "popFontSize");
    // Looked up by the item's data, the size itself, so the test does not depend on the order of
    // the entries.
    size->setCurrentIndex(size->findData(14));
    // Changing the index from code does not emit this signal, so it is sent by hand as if a person
    // had chosen.
    emit size->activated(size->currentIndex());
    EXPECT_EQ(defaults().doubleForKey(GeneralPreferencesPaneController::kFontSizeKey), 14.0);

    auto* limit = outlet<QComboBox>(view, "popMaxSimultaneousTransfers");
    EXPECT_EQ(limit->currentData().toInt(), 0) << "no limit until one is chosen";
    limit->setCurrentIndex(limit->findData(3));
    emit limit->activated(limit->currentIndex());
    EXPECT_EQ(defaults().integerForKey(TATaskList::kMaxSimultaneousTransfersKey), 3);

    // Stored first, so that there is a chosen folder for the next choice to remove.
    defaults().setObject(PlistValue(std::string("/tmp")), TAPrefs::kDownloadDirectoryKey);
    auto* folder = outlet<QComboBox>(view, "popDownloadDestination");
    emit folder->activated(GeneralPreferencesPaneController::kSystemDownloadsItem);
    // Choosing the system's folder removes the key and writes no path, so the download folder is
    // worked out again each time it is asked for.
    EXPECT_EQ(defaults().stringForKey(TAPrefs::kDownloadDirectoryKey), std::nullopt);
    // The pop-up ends on the entry that shows the folder in use, not on the command just picked.
    EXPECT_EQ(folder->currentIndex(), GeneralPreferencesPaneController::kChosenFolderItem);
}

TEST_F(PreferencePanes, WarningsWriteTheirThresholdsAndFlags) {
    auto view = show(WarningsPreferencesPaneController::pane());
    struct Case {
        const char* box;
        const char* key;
        bool on;
        std::int64_t written;  // -1: the flag is written true, -2: false
    };
    // Thresholds write a number when on and 0 when off. The key for invisible files says not to
    // warn, so its flag is the opposite of the box: box off writes true, box on writes false.
    for (const Case& c : {Case{"cbWarnOnManyWindows", "maxNumberOfNewWindowsToCreateWithoutWarning", true, 8},
                          Case{"cbWarnOnMove", "maxNumberOfItemsToMoveWithoutWarning", true, 1},
                          Case{"cbWarnOnMove", "maxNumberOfItemsToMoveWithoutWarning", false, 0},
                          Case{"cbWarnOnInvisibleFileDownload", "dontWarnWhenDownloadingInvisibleFiles", false, -1},
                          Case{"cbWarnOnInvisibleFileDownload", "dontWarnWhenDownloadingInvisibleFiles", true, -2}}) {
        SCOPED_TRACE(c.box);
        auto* box = outlet<QCheckBox>(view, c.box);
        // Puts the box in the opposite state first, so the click always lands on the wanted one.
        // The click also emits the signal that setChecked leaves out.
        box->setChecked(!c.on);
        box->click();
        ASSERT_EQ(box->isChecked(), c.on);
        if (c.written >= 0) EXPECT_EQ(defaults().integerForKey(c.key), c.written);
        else EXPECT_EQ(defaults().boolForKey(c.key), c.written == -1);
    }
    defaults().setInteger(5, "maxNumberOfItemsToCopyWithoutWarning");
    // Hiding and showing fills the controls again, which picks up the value stored behind the
    // pane's back.
    view->hide();
    view->show();
    EXPECT_TRUE(outlet<QCheckBox>(view, "cbWarnOnCopy")->isChecked()) << "any value above 0 shows on";
}

TEST_F(PreferencePanes, SecurityFindsAKeyFileAndStoresItOnlyAfterAGoodImport) {
    const std::string ssh = GuiTestEnvironment::current().home() / ".ssh";
    // The home folder is shared by the whole run, so keys left there would spoil the check for an
    // empty field.
    std::filesystem::remove_all(ssh);
    {
        // This view goes away with the block, before the key is made, so the later one has to
        // search again.
        auto view = show(SecurityPreferencesPaneController::pane());
        EXPECT_EQ(outlet<QLineEdit>(view, "txtKeyFile")->text(), "") << "no id_rsa nor id_dsa";
    }
    // ssh-keygen does not create the folder of its output file here, so it has to exist first.
    std::filesystem::create_directories(ssh);
    auto made = runProcess({"/usr/bin/ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-N", "right passphrase", "-f",
                            ssh + "/id_rsa"});
    // Without the key the remaining checks mean nothing, so the test stops and prints the tool's
    // output.
    ASSERT_EQ(made.exitCode, 0) << made.output;
    auto view = show(SecurityPreferencesPaneController::pane());
    // The field shows a file that was found, which does not mean it is stored: the last check
    // expects the default to be unset.
    EXPECT_EQ(outlet<QLineEdit>(view, "txtKeyFile")->text().toStdString(), ssh + "/id_rsa");

    defaults().setBool(true, SSHIOManager::kUsePublicKeyDefault);
    // The controller is a child of its own view, so it lives exactly as long as the view does.
    auto* pane = view->findChild<SecurityPreferencesPaneController*>();
    ASSERT_NE(pane, nullptr);
    // The key was made with another passphrase, so the import fails and the path must not be
    // written.
    pane->importPassphrase("wrong passphrase");
    // Lets any queued result of the import arrive, so that a late write would be noticed below.
    drainMainThread();
    EXPECT_EQ(defaults().stringForKey(SecurityPreferencesPaneController::kKeyFilePathKey), std::nullopt);
}

TEST(TroubleshootingReport, HoldsTheSystemTheKernelAndTheSshFilesWithSecretsMasked) {
    const std::string report = TroubleshootingReport::generateReport();
    EXPECT_NE(report.find("---------- (please enter your feedback above this line) ----------"), std::string::npos);
    for (const char* section : {"---------- /etc/os-release: ----------\n", "---------- /usr/bin/uname: ----------\n",
                                "---------- /etc/ssh/ssh_config: ----------\n"})
        EXPECT_NE(report.find(section), std::string::npos) << section;
    EXPECT_NE(report.find("Linux"), std::string::npos) << "uname -a";
    // The fixed home has no ssh config file, so the report must still name it and give the error
    // in its place.
    const std::string missing = "---------- " + (GuiTestEnvironment::current().home() / ".ssh/config") + ": ----------\n";
    const auto at = report.find(missing);
    ASSERT_NE(at, std::string::npos);
    // Everything after this heading is the error text, so this section is also the last in the
    // report.
    EXPECT_EQ(report.substr(at + missing.size()), "No such file or directory");
    // Searching backwards from position 0 tests for a prefix. A tool that cannot be run gives text
    // beginning this way; nothing is thrown to the caller.
    EXPECT_EQ(TroubleshootingReport::getToolOutput("/nonexistent/tool").rfind("exception: ", 0), 0u);
    // Only the passphrase value is masked. "PasswordAuthentication yes" is a setting and stays
    // readable, and "abc" becomes eight asterisks, so its length does not show.
    EXPECT_EQ(TroubleshootingReport::maskSecrets("Host x\n  IdentityFile k\n  PasswordAuthentication yes\nkeypassphrase: abc\n"),
              "Host x\n  IdentityFile k\n  PasswordAuthentication yes\nkeypassphrase: ********\n");
}

TEST(FeedbackMail, CarriesTheReportOnlyWhenAskedAndEscapesIt) {
    TestDefaults defaults;
    // Parsed as a URL, so the checks work on its parts and not on one long string.
    const QUrl without(TAAppDelegate::feedbackMailAddress(false));
    EXPECT_EQ(without.scheme(), "mailto");
    EXPECT_TRUE(without.query().contains("subject=")) << without.toString().toStdString();
    EXPECT_FALSE(without.query().contains("body="));
    // Replaces the recipient, which then appears as the path of the mailto address.
    defaults.defaults().setObject(PlistValue(std::string("help@example.com")), TAAppDelegate::kSupportEmailAddressKey);
    const QUrl with(TAAppDelegate::feedbackMailAddress(true));
    EXPECT_EQ(with.path(), "help@example.com");
    // Undoes the percent escapes. The heading below contains spaces, slashes and a colon, so
    // finding it unchanged shows that the escaping lost nothing there.
    const QString body = QUrlQuery(with).queryItemValue("body", QUrl::FullyDecoded);
    EXPECT_TRUE(body.contains("---------- /usr/bin/uname: ----------")) << "the report, whole, after decoding";
}

}  // namespace
