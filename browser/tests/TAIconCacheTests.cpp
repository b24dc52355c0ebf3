// Icons of remote items: the theme's kinds, badges and dimming composed
// once, and custom icons fetched from the agent on a pipe in one batch,
// only when its system version allows.
#include "browser/TAIconCache.h"

#include <gtest/gtest.h>

#include <QFileIconProvider>
#include <QFileInfo>

#include "browser/TADirectoryListing.h"
#include "browser/tests/BrowserTestSupport.h"
#include "foundation/QSPropertyListSerialization.h"
#include "interface-kit/QSImageAdditions.h"
#include "testing/TempDir.h"
#include "tasks/TATask.h"
#include "platform/files/ItemRules.h"
#include "platform/files/MacMetadataStore.h"
#include "platform/icons/IconFamily.h"
#include "platform/icons/Image.h"
#include "testing/ResourceForks.h"

namespace tf = tamo::files;
namespace ti = tamo::icons;
using browsertest::AgentConnection;
using browsertest::ListingEvents;
using browsertest::sortedItems;
using browsertest::waitFor;

namespace {

constexpr std::uint32_t kText = 0x54455854;  // 'TEXT'

TEST(TAIconCache, KindsBadgesAndDimmingComposeOnceEach) {
    TAIconCache::installThemeIconSource();
    auto icons = TAIconCache::make();
    // Every picture the cache draws with exists in the theme.
    for (const auto& badge : {icons->lockedBadgeForSize(16), icons->aliasBadgeForSize(32),
                              icons->unreadableBadgeForSize(16), icons->inProgressBadgeForSize(32)})
        EXPECT_FALSE(badge.isNull());
    EXPECT_FALSE(icons->defaultIcon().isNull());

    const auto icon = [&](std::uint32_t mask, bool dimmed = false, const std::string& ext = "txt",
                          std::uint32_t type = kText) {
        return icons->iconForType(type, 0, 0, mask, 0, dimmed, 16, ext);
    };
    const QImage plain = icon(0);
    ASSERT_FALSE(plain.isNull());
    EXPECT_EQ(plain.size(), QSize(16, 16));
    EXPECT_EQ(icon(0).cacheKey(), plain.cacheKey()) << "made once, then taken from the cache";
    // A folder is a folder whatever its codes say.
    auto folder = TAFileItem::item();
    folder->setFileName("photos.jpg");
    folder->setNodeType(TANodeTypeDirectory);
    folder->setMacType(kText);
    EXPECT_EQ(icons->iconForFileItem(*folder, 16), icon(0, false, "jpg", TAIconCache::kFolderType));
    EXPECT_NE(icons->iconForFileItem(*folder, 16), icon(0, false, "jpg"));
    // An alias that is also locked shows only the alias badge; unreadable
    // goes on the right, with either.
    EXPECT_EQ(icon(TAIconCache::kAliasBadge | TAIconCache::kLockedBadge), icon(TAIconCache::kAliasBadge));
    EXPECT_NE(icon(TAIconCache::kAliasBadge), icon(TAIconCache::kLockedBadge));
    EXPECT_NE(icon(TAIconCache::kLockedBadge), plain);
    EXPECT_NE(icon(TAIconCache::kLockedBadge | TAIconCache::kUnreadableBadge), icon(TAIconCache::kLockedBadge));
    // Dimmed is another icon under another identifier.
    EXPECT_NE(icon(0, true), plain);
    EXPECT_NE(TAIconCache::identifier(kText, 0, 0, false, 0, 0, true, 16, "txt"),
              TAIconCache::identifier(kText, 0, 0, false, 0, 0, false, 16, "txt"));
    // A kind the theme does not know draws the default icon.
    EXPECT_EQ(icon(0, false, "no-such-extension", 0), icons->defaultIcon());
}

TEST(TAIconCache, AnUploadsIconIsItsFileOrACascadeOfTheFirstFive) {
    tamo::testing::TempDir local("tamo-local-icons");
    std::vector<std::string> paths;
    for (int i = 0; i < 8; ++i) paths.push_back(local.writeFile("f" + std::to_string(i) + ".txt", "x"));
    const QImage one = qs_makeIconFromLocalFiles({paths.front()});
    EXPECT_EQ(one.size(), QSize(32, 32));
    const QImage eight = qs_makeIconFromLocalFiles(paths);
    EXPECT_EQ(eight.size(), QSize(32, 32));
    std::vector<QImage> five;
    for (int i = 0; i < 5; ++i) five.push_back(qs_imageFromIcon(QFileIconProvider().icon(QFileInfo(QString::fromStdString(paths[std::size_t(i)]))), {16, 16}));
    EXPECT_EQ(eight, qs_imageByCascadingImages(five)) << "only the first five are drawn";
}

TEST(TAIconCache, CustomIconsComeFromTheAgentInOneBatchOnlyWhenItsVersionAllows) {
    AgentConnection remote;
    ti::Image image{64, 64, {}};
    for (unsigned i = 0; i < 64 * 64; ++i) image.rgba.insert(image.rgba.end(), {200, 40, 10, 255});
    const auto icns = ti::buildIconFamily({{ti::fourCharCode("icp4"), ti::encodePNG(image)}});
    for (const char* name : {"icons/custom", "icons/same"}) {
        const auto file = remote.tree().writeFile(name, "x");
        ASSERT_TRUE(tf::writeResourceFork(file, 0, tamo::testing::forkWithIcon(icns)));
        tf::FinderInfo info{};
        ASSERT_TRUE(tf::readFinderInfo(file, info));
        tf::setFinderFlags(info, tf::kFinderFlagHasCustomIcon);
        ASSERT_TRUE(tf::writeFinderInfo(file, info));
    }
    remote.tree().writeFile("icons/plain.txt", "x");

    // Too old an agent (10.3): nothing is asked.
    remote.connection().setRemoteMacOSXVersion(TAIconCache::kLastVersionWithoutIconList);
    auto listing = remote.refreshed("/Test/icons");
    auto custom = listing->itemNamed("custom");
    ASSERT_TRUE(custom);
    ASSERT_NE(TAIconCache::customIconRef(*custom), 0u);
    EXPECT_TRUE(remote.icons().requestAnyMissingCustomIconsForFileItems({custom}, 16, nullptr, nullptr).empty());
    EXPECT_EQ(TAIconCache::customIconRef(*listing->itemNamed("plain.txt")), 0u) << "kinds are drawn here";

    // 10.4: the refresh asks for the missing 16-point icons in one batch,
    // and the listing announces them with a second did-refresh.
    remote.connection().setRemoteMacOSXVersion(0x1040);
    ListingEvents events(remote.connection(), listing.get());
    listing->refresh();
    ASSERT_TRUE(waitFor([&] { return events.count(TADirectoryListingDidRefreshNotification) == 2; }))
        << remote.agent().agentLog();
    custom = listing->itemNamed("custom");
    EXPECT_TRUE(remote.icons().hasCustomIcon(custom->remoteIconRef(), 16));
    const QImage shown = remote.icons().iconForFileItem(*custom, 16);
    ASSERT_EQ(shown.size(), QSize(16, 16));
    EXPECT_EQ(QColor(shown.pixel(8, 8)), QColor(200, 40, 10)) << "the item's own icon";
    EXPECT_NE(remote.icons().iconForFileItem(*listing->itemNamed("plain.txt"), 16), shown);
    // Cached now: nothing more to ask for at that size.
    EXPECT_TRUE(remote.icons().requestAnyMissingCustomIconsForFileItems(sortedItems(*listing, "COLUMN_NAME", true), 16,
                                                                        nullptr, nullptr).empty());
    // A 32-point icon not cached yet is asked for as it is composed (once,
    // however often the table redraws); the kind's icon shows meanwhile.
    auto other = listing->itemNamed("same");
    const QImage meanwhile = remote.icons().iconForFileItem(*other, 32);
    // The agent on its pipe may answer between two draws: the second is the
    // kind's icon again or already the item's own, never anything else.
    const QImage again = remote.icons().iconForFileItem(*other, 32);
    EXPECT_TRUE(again == meanwhile || QColor(again.pixel(16, 16)) == QColor(200, 40, 10));
    ASSERT_TRUE(waitFor([&] { return remote.icons().hasCustomIcon(other->remoteIconRef(), 32); }));
    EXPECT_EQ(QColor(remote.icons().iconForFileItem(*other, 32).pixel(16, 16)), QColor(200, 40, 10));

    // The debugging aid writes every icon out.
    tamo::testing::TempDir out("tamo-icons-out");
    ASSERT_TRUE(remote.icons().writeToFile(out / "icons.plist"));
    const auto written = readPropertyList(tamo::testing::readFileBytes(out / "icons.plist"));
    ASSERT_TRUE(written && written->asDictionary());
    EXPECT_TRUE(written->asDictionary()->count(std::to_string(custom->remoteIconRef()) + " (16px.)"));

    // At another size each reference is asked once, however many items share it.
    auto same = listing->itemNamed("same");
    const auto asked = remote.icons().requestAnyMissingCustomIconsForFileItems({custom, custom, same}, 48, nullptr,
                                                                             nullptr);
    EXPECT_EQ(asked.size(), custom->remoteIconRef() == same->remoteIconRef() ? 1u : 2u);
}

}  // namespace

namespace {

// The windows' task image, as the shell makes it.
class TestTaskImage : public TAImage {
public:
    explicit TestTaskImage(QImage image) : image_(std::move(image)) {}
    const QImage& image() const { return image_; }

private:
    QImage image_;
};

TEST(TAIconCache, ADownloadsIconIsMadeAgainWhenItsItemsCustomIconsArrive) {
    AgentConnection remote;
    ti::Image image{64, 64, {}};
    for (unsigned i = 0; i < 64 * 64; ++i) image.rgba.insert(image.rgba.end(), {20, 180, 60, 255});
    const auto file = remote.tree().writeFile("down/custom", "x");
    ASSERT_TRUE(tf::writeResourceFork(
        file, 0, tamo::testing::forkWithIcon(ti::buildIconFamily({{ti::fourCharCode("ic07"), ti::encodePNG(image)}}))));
    tf::FinderInfo info{};
    ASSERT_TRUE(tf::readFinderInfo(file, info));
    tf::setFinderFlags(info, tf::kFinderFlagHasCustomIcon);
    ASSERT_TRUE(tf::writeFinderInfo(file, info));
    auto item = remote.refreshed("/Test/down")->itemNamed("custom");
    ASSERT_TRUE(item);

    auto task = TATask::taskWithConnection<TATask>(remote.shared());
    task->descriptor()->setProperty(std::vector<std::shared_ptr<TAFileItem>>{item}, TATaskFileItemsProperty);
    qs_refreshTaskIconWhenIconsArrive(task, remote.connection(),
                                      [](QImage image) { return std::make_shared<TestTaskImage>(std::move(image)); });
    ASSERT_TRUE(waitFor([&] { return task->descriptor()->icon() != nullptr; })) << remote.agent().agentLog();
    auto icon = std::dynamic_pointer_cast<const TestTaskImage>(task->descriptor()->icon());
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->image().size(), QSize(32, 32)) << "one item: its 32-point icon";
    EXPECT_EQ(QColor(icon->image().pixel(16, 16)), QColor(20, 180, 60));
}

}  // namespace
