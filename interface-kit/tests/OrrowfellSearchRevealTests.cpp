// Revealing a local result asks the desktop's file manager over the session
// bus: a private bus, with a file manager of the test's own on it.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QtTest/QTest>

#include "interface-kit/OrrowfellSearchResultsViewController.h"
#include "testing/KeyringFixture.h"

namespace {

// Stands in for the desktop's file manager. The class info puts the exported slots under the
// FileManager1 interface name, so a bus call to ShowItems lands in the slot below, which only
// records its arguments for the test to read.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
    // Starts as a non-empty word, so that finding an empty id later proves the slot ran and was
    // given one.
    QString startupId = "unset";

public slots:
    void ShowItems(const QStringList& uris, const QString& startup) {
        shown = uris;
        startupId = startup;
    }
};

class RevealTest : public tamo::testing::KeyringTest {};

TEST_F(RevealTest, LocalItemsGoToTheFileManagerAsFileUris) {
    // A named connection of the test's own, kept apart from the shared session connection and
    // closed by that name at the end.
    auto bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")), "fake-file-manager");
    ASSERT_TRUE(bus.isConnected());
    FakeFileManager manager;
    ASSERT_TRUE(bus.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService("org.freedesktop.FileManager1"));

    ASSERT_TRUE(OrrowfellSearchResultsViewController::revealInFileManager({"/tmp/a b/report #1.txt", "/etc/hosts"}));
    // The call reaches the slot through this thread's event loop, which the wait keeps turning.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.shown.isEmpty(); }, 5000));
    // The space becomes %20 and the hash %23. Left bare, the hash would start a URI fragment and
    // cut the path off after "report ".
    EXPECT_EQ(manager.shown, (QStringList{"file:///tmp/a%20b/report%20%231.txt", "file:///etc/hosts"}));
    EXPECT_EQ(manager.startupId, "");
    bus.unregisterService("org.freedesktop.FileManager1");
    QDBusConnection::disconnectFromBus("fake-file-manager");
}

}  // namespace

#include "OrrowfellSearchRevealTests.moc"
