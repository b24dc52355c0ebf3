// The connection-bound bases against a real connection object: its own
// notification centre, its states as the connection sets them (posted to
// the main thread), its name and palette colour.
#include <gtest/gtest.h>

#include "testing/GuiTestEnvironment.h"

#include <QApplication>
#include <QPixmapCache>
#include <QWidget>

#include "browser/TAAbstractUIController.h"
#include "windows/TAImageCache.h"
#include "interface-kit/QSToolbarItem.h"
#include "session/TAConnection.h"

using tamo::testing::drainMainThread;

namespace {


// No agent stands behind these connections: the tests set the states by hand and watch what the
// clients make of them.
std::shared_ptr<TAConnection> makeConnection(const std::string& name, int colorIndex = 0) {
    auto connection = TAConnection::make();
    connection->setName(name);
    connection->setColorIndex(colorIndex);
    // In 8-bit terms about 204, 26, 26, the red that the heading test looks for in its pixels.
    connection->setColor({0.8, 0.1, 0.1});
    return connection;
}

// Records the hooks in the order they run, and what the client saw then.
class RecordingClient : public TAAbstractConnectionClient {
public:
    using TAAbstractConnectionClient::TAAbstractConnectionClient;
    std::vector<std::string> calls;
    bool connectionSetWhenClosed = false;
    std::vector<TAConnectionState> states;

protected:
    void connectionClosed() override {
        calls.push_back("closed");
        // Noted inside the hook, since the client has already let go of the connection when the
        // test gets to look.
        connectionSetWhenClosed = connection() != nullptr;
    }
    void connectionStateChanged(TAConnectionState state) override {
        calls.push_back("state");
        states.push_back(state);
    }
    void connectionChanged() override { calls.push_back("changed"); }
};

TEST(TAAbstractConnectionClient, FollowsItsConnectionUntilItExitsAndKeepsItsName) {
    auto connection = makeConnection("alpha.local");
    RecordingClient client(connection);
    EXPECT_TRUE(client.calls.empty()) << "no connectionChanged on creation";
    EXPECT_EQ(client.connectionName(), "alpha.local");

    client.setConnection(connection);
    EXPECT_TRUE(client.calls.empty()) << "the same connection again changes nothing";

    connection->setState(TAConnectionState::Connecting);
    // The state change is posted to the main thread, so nothing is recorded until the queue is
    // drained.
    drainMainThread();
    EXPECT_EQ(client.states, std::vector{TAConnectionState::Connecting});

    client.calls.clear();
    connection->setState(TAConnectionState::UnableToConnect);  // the connection will exit
    drainMainThread();
    // Guards the two indexed reads below. It sets a lower bound, so further hooks after these two
    // do not fail the test.
    ASSERT_GE(client.calls.size(), 2u);
    EXPECT_EQ(client.calls[0], "closed");
    EXPECT_EQ(client.calls[1], "changed");
    EXPECT_TRUE(client.connectionSetWhenClosed) << "closed runs while the connection is still set";
    EXPECT_EQ(client.connection(), nullptr);
    // The client keeps the name itself, so a window can still say whose it was after the
    // connection has gone.
    EXPECT_EQ(client.connectionName(), "alpha.local");

    // Unbound, it hears nothing more from that connection.
    client.calls.clear();
    // Sent through the old connection's own centre, so nothing but the removal of the observer can
    // keep it from the client.
    connection->notificationCenter().postNotificationName(TAConnectionStateChangedNotification, connection.get());
    EXPECT_TRUE(client.calls.empty());

    // A new connection replaces the name and is announced.
    auto other = makeConnection("beta.local");
    client.setConnection(other);
    // One "changed" and no "closed": the client was unbound already, so there was no connection to
    // close.
    EXPECT_EQ(client.calls, std::vector<std::string>{"changed"});
    EXPECT_EQ(client.connectionName(), "beta.local");
}

TEST(TAAbstractConnectionClient, LeavesTheCentreWhenItGoes) {
    auto connection = makeConnection("gamma.local");
    // Counted against a starting value, because the connection may have observers of its own in
    // its centre.
    const std::size_t before = connection->notificationCenter().observerCount();
    {
        RecordingClient client(connection);
        EXPECT_GT(connection->notificationCenter().observerCount(), before);
    }
    // The exact former count, so the client's destructor has removed each observer it had added.
    EXPECT_EQ(connection->notificationCenter().observerCount(), before);
    // Posting after the client went must not reach it.
    connection->notificationCenter().postNotificationName(TAConnectionWillExitNotification, connection.get());
}

// Q_OBJECT in a source file needs the generated .moc, which is why that is included at the end of
// the file. With no heading set the controller has no heading image; a test can give it one later.
class HeadingController : public TAAbstractUIController {
    Q_OBJECT
public:
    using TAAbstractUIController::TAAbstractUIController;
    std::optional<std::string> heading;
    std::optional<std::string> baseNameOfHeadingImage() const override { return heading; }
};

TEST(TAAbstractUIController, EnablesItsItemsOnlyWhileConnected) {
    auto connection = makeConnection("delta.local");
    HeadingController controller(connection);
    // The cases run in this order on one connection, so the last also shows that items enabled by
    // Connected are disabled again.
    const std::pair<TAConnectionState, bool> cases[] = {
        {TAConnectionState::Connecting, false},  {TAConnectionState::Connected, true},
        {TAConnectionState::DisconnectRequested, false},
    };
    for (auto [state, enabled] : cases) {
        connection->setState(state);
        drainMainThread();
        EXPECT_EQ(controller.validateUserInterfaceItem("doRefresh", nullptr), enabled) << int(state);
    }
    // This state ends the binding, so the check that follows runs against a null connection and
    // not a disconnected one.
    connection->setState(TAConnectionState::Disconnected);
    drainMainThread();
    EXPECT_EQ(controller.connection(), nullptr);
    EXPECT_FALSE(controller.validateUserInterfaceItem("doRefresh", nullptr)) << "no connection, nothing enabled";

    HeadingController unbound(nullptr);
    EXPECT_FALSE(unbound.validateUserInterfaceItem("doRefresh", nullptr));
}

TEST(TAAbstractUIController, LoadsTheToolbarNamedAfterItsClassInTheConnectionsColourVariant) {
    QImage plain(8, 8, QImage::Format_ARGB32), coloured(8, 8, QImage::Format_ARGB32);
    plain.fill(Qt::gray);
    coloured.fill(Qt::red);
    // The images are placed in Qt's process-wide pixmap cache, where the toolbar finds them by
    // name. They have to be there before a controller loads its toolbar.
    QPixmapCache::insert("swatch", QPixmap::fromImage(plain));
    // The coloured variant is named by the colour index, a hyphen and the plain name, so a
    // connection with index 2 gets "2-swatch" and a controller without a connection gets "swatch".
    QPixmapCache::insert("2-swatch", QPixmap::fromImage(coloured));

    HeadingController withConnection(makeConnection("epsilon.local", 2));
    ASSERT_NE(withConnection.toolbarManager(), nullptr);
    EXPECT_EQ(withConnection.toolbarManager()->itemWithIdentifier("Swatch")->image().pixelColor(1, 1),
              QColor(Qt::red));

    HeadingController withoutConnection(nullptr);
    ASSERT_NE(withoutConnection.toolbarManager(), nullptr);
    EXPECT_EQ(withoutConnection.toolbarManager()->itemWithIdentifier("Swatch")->image().pixelColor(1, 1),
              QColor(Qt::gray));

    // A class without a definition has no toolbar, and says nothing about it.
    class Unlisted : public TAAbstractUIController {
    public:
        using TAAbstractUIController::TAAbstractUIController;
        // A local class cannot carry Q_OBJECT, so it names its toolbar by this override, with a
        // name that has no definition.
        std::string toolbarIdentifier() const override { return "NoSuchToolbar"; }
    } unlisted(nullptr);
    EXPECT_EQ(unlisted.toolbarManager(), nullptr);
}

TEST(TAAbstractUIController, DrawsItsHeadingInTheConnectionsColourIntoTheHeadingItem) {
    HeadingController controller(makeConnection("zeta.local"));
    EXPECT_TRUE(controller.headingImage().isNull()) << "no heading text, no image";
    // Set after the controller was made: the text is asked for when the item is updated, not once
    // at creation.
    controller.heading = "Files";
    QSToolbarItem* heading = controller.toolbarManager()->itemWithIdentifier("Heading");
    QSToolbarItem* swatch = controller.toolbarManager()->itemWithIdentifier("Swatch");
    EXPECT_TRUE(controller.updateToolbarItem(heading));
    // False for an item that is not the heading, which tells the caller that this controller did
    // not draw it.
    EXPECT_FALSE(controller.updateToolbarItem(swatch));
    const QImage image = heading->image();
    ASSERT_FALSE(image.isNull());
    // The image is measured in device pixels, so its height is divided by the ratio: on a screen
    // with ratio 2 it has twice kHeadingHeight rows.
    EXPECT_EQ(image.height() / image.devicePixelRatio(), TAImageCache::kHeadingHeight);
    // Some pixel carries the connection's red.
    bool red = false;
    for (int y = 0; y < image.height() && !red; ++y)
        for (int x = 0; x < image.width() && !red; ++x) {
            QColor c = image.pixelColor(x, y);
            // Edge pixels of the letters are blended, so just fully opaque ones are considered.
            // The limits leave room around the connection's 204, 26, 26.
            red = c.alpha() == 255 && c.red() > 150 && c.green() < 80;
        }
    EXPECT_TRUE(red);
}

TEST(TAAbstractUIController, MakesItsInWindowToolbarAndLoadingViewOverTheMainView) {
    QWidget view;
    view.resize(300, 240);
    HeadingController controller(nullptr);
    // The main view comes before setupToolbar(), which takes the toolbar's width, 300 here, from
    // it.
    controller.setMainView(&view);
    controller.setupToolbar();
    ASSERT_NE(controller.embeddedToolbar(), nullptr);
    EXPECT_EQ(controller.embeddedToolbar()->geometry(), QRect(0, 0, 300, TAAbstractUIController::kEmbeddedToolbarHeight));

    controller.setLoading(true);
    // isHidden() and not isVisible(), because the parent view is never shown and isVisible() would
    // be false for its children in either case.
    EXPECT_FALSE(controller.loadingView()->isHidden());
    EXPECT_FALSE(controller.loadingView()->pixmap().isNull()) << "an image to show";
    // The loading view covers the whole main view, the strip of the toolbar included.
    EXPECT_EQ(controller.loadingView()->geometry(), view.rect());
    controller.setLoading(false);
    EXPECT_TRUE(controller.loadingView()->isHidden());

    HeadingController standalone(nullptr);
    standalone.setIsStandalone(true);
    // With the standalone mark set, setupToolbar() throws and makes no in-window toolbar.
    EXPECT_THROW(standalone.setupToolbar(), TAException);
}

TEST(TAImageCache, TintsOncePerColourAndNameAndLeavesColourlessImagesAlone) {
    QImage mask(4, 4, QImage::Format_ARGB32);
    mask.fill(Qt::transparent);
    // One opaque pixel in a transparent image, so the test can tell the silhouette from what lies
    // around it.
    mask.setPixelColor(1, 1, QColor(10, 200, 10));
    QPixmapCache::insert("tint-mask", QPixmap::fromImage(mask));
    // The shared cache lasts as long as the process and keeps its tints by name and colour, so
    // another test should not reuse this image name with blue.
    auto& cache = TAImageCache::sharedCache();

    EXPECT_EQ(cache.imageNamed("tint-mask", std::nullopt).pixelColor(1, 1), QColor(10, 200, 10));
    QImage blue = cache.imageNamed("tint-mask", QColor(Qt::blue));
    // The tint replaces the colour and keeps the alpha: the green pixel turns blue, and the
    // transparent ones stay transparent.
    EXPECT_EQ(blue.pixelColor(1, 1), QColor(Qt::blue)) << "the colour fills the silhouette";
    EXPECT_EQ(blue.pixelColor(0, 0).alpha(), 0) << "and nothing outside it";

    // Made once: a changed source does not change the cached tint.
    QPixmapCache::insert("tint-mask", QPixmap::fromImage(QImage(4, 4, QImage::Format_ARGB32)));
    EXPECT_EQ(cache.imageNamed("tint-mask", QColor(Qt::blue)).pixelColor(1, 1), QColor(Qt::blue));
    // A name without an image gives a null image, not a blank one filled with the colour.
    EXPECT_TRUE(cache.imageNamed("no-image-has-this-name", QColor(Qt::blue)).isNull());
}

TEST(TAImageCache, ShrinksTheHeadingToFitAndGivesUpPastTheSmallestSize) {
    EXPECT_EQ(TAImageCache::headingFontSizeForText("Files"), 18);
    // Find a text just too wide at 18 but fitting at a smaller size.
    QString longer = "W";
    while (TAImageCache::headingFontSizeForText(longer) == 18) longer += "W";
    // The loop stops at the first text that no longer gets 18, one W longer than the last that
    // did, so a slightly smaller size fits it. Its length depends on the font and cannot be
    // written down as a constant.
    EXPECT_LT(*TAImageCache::headingFontSizeForText(longer), 18);

    QString huge(400, 'W');
    // No size means that even the smallest one is too wide, which 400 capital Ws are sure to be.
    EXPECT_EQ(TAImageCache::headingFontSizeForText(huge), std::nullopt);
    QImage image = TAImageCache::sharedCache().textImageNamed(huge.toStdString(), QColor(Qt::red));
    // Even then the caller gets an image of the usual height, so the toolbar keeps its layout.
    EXPECT_EQ(image.height() / image.devicePixelRatio(), TAImageCache::kHeadingHeight);
    EXPECT_LT(image.width() / image.devicePixelRatio(), TAImageCache::kHeadingMaxTextWidth)
        << "the stand-in text, not the long name";
}

}  // namespace

#include "TAConnectionBoundTests.moc"
