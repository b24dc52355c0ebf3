/*
 * Checks the cache that stands between icon requests and the source that draws them. A request is
 * turned into a key made of type, creator, rounded size and extension. A hit returns the stored
 * image; a miss asks the source, if drawing is allowed, and keeps the result under that key. The
 * source is set on the class and not on one cache, so tests must put it in place and take it away
 * again.
 */
#include <gtest/gtest.h>

#include "foundation/QSBytes.h"
#include "foundation/QSIconCache.h"

namespace {

// Makes a new image for each draw, so equal pointers prove that the answer came from the cache.
struct CountingSource : QSIconSource {
    int draws = 0;
    std::uint32_t lastType = 0;
    QSIconImagePtr iconForTypeInfo(std::uint32_t, std::uint32_t type, const std::string&, double) override {
        ++draws;
        lastType = type;
        return std::make_shared<QSIconImage>();
    }
};

// Each test draws with a counting source of its own in a fresh cache.
class QSIconCacheTest : public ::testing::Test {
protected:
    void SetUp() override { QSIconCache::setIconSource(source); }
    // The source would otherwise stay installed for tests that run later in the same process.
    void TearDown() override { QSIconCache::setIconSource(nullptr); }

    QSIconImagePtr text(double size, bool create = true) {
        return cache.iconFromExtension("txt", fourCC("TEXT"), fourCC("ttxt"), size, create);
    }

    std::shared_ptr<CountingSource> source = std::make_shared<CountingSource>();
    QSIconCache cache;
};

TEST_F(QSIconCacheTest, DrawsEachKindOncePerRoundedSize) {
    auto first = text(16);
    ASSERT_TRUE(first);
    EXPECT_EQ(text(16), first);
    // 15.6 rounds to 16 and so leads to the same key.
    EXPECT_EQ(text(15.6), first) << "sizes are rounded";
    EXPECT_EQ(source->draws, 1);
    auto larger = text(32);
    EXPECT_NE(larger, first);
    EXPECT_EQ(source->draws, 2);
}

TEST_F(QSIconCacheTest, IdentifiersCarrySignedCodesRoundedSizeAndExtension) {
    EXPECT_EQ(cache.identifierFromExtension("txt", fourCC("TEXT"), fourCC("ttxt"), 16), "1413830740_1953790068_16_.txt");
    // Codes are written as signed 32-bit numbers, so 0xFFFFFFFF becomes -1, and 31.6 becomes 32.
    // An empty extension still leaves its dot.
    EXPECT_EQ(cache.identifierFromExtension("", 0xFFFFFFFF, 0, 31.6), "-1_0_32_.");
}

TEST_F(QSIconCacheTest, AliasTypesDrawAndAreKeptAsApplications) {
    for (std::uint32_t alias : {fourCC("adrp"), fourCC("fapa")}) {
        SCOPED_TRACE(alias);
        auto icon = cache.iconFromExtension("", alias, 0, 32);
        EXPECT_EQ(source->lastType, fourCC("APPL"));
        // The alias code is replaced by APPL before the key is made, so the icon is found under
        // the application's key. The second alias then hits that entry and draws nothing.
        EXPECT_EQ(cache.cachedIconForIdentifier(cache.identifierFromExtension("", fourCC("APPL"), 0, 32)), icon);
    }
    EXPECT_EQ(source->draws, 1) << "both aliases share the application's icon";
}

TEST_F(QSIconCacheTest, WithoutCreateOnlyTheCacheAnswers) {
    // With create off, a miss answers null and must not reach the source.
    EXPECT_FALSE(text(16, false));
    EXPECT_EQ(source->draws, 0);
    auto drawn = text(16);
    EXPECT_EQ(text(16, false), drawn);
}

TEST_F(QSIconCacheTest, NullIconsAreNotStored) {
    auto first = text(16);
    const std::string key = cache.identifierFromExtension("txt", fourCC("TEXT"), fourCC("ttxt"), 16);
    // Storing null neither replaces the icon already held nor adds an entry for a new key.
    cache.setCachedIcon(nullptr, key);
    EXPECT_EQ(cache.cachedIconForIdentifier(key), first);
    cache.setCachedIcon(nullptr, "other");
    EXPECT_FALSE(cache.cachedIconForIdentifier("other"));
}

// Without a source nothing is drawn, and the miss is not remembered: a source
// installed later draws the icon.
TEST_F(QSIconCacheTest, WithoutASourceNothingIsDrawnOrRemembered) {
    QSIconCache::setIconSource(nullptr);
    EXPECT_FALSE(text(16));
    QSIconCache::setIconSource(source);
    EXPECT_TRUE(text(16));
    EXPECT_EQ(source->draws, 1);
}

TEST(QSIconCacheShared, EveryCallAnswersTheSameCache) {
    auto icon = std::make_shared<QSIconImage>();
    // The entry stays in the shared cache after this test, so its key must not be one that another
    // test expects to be missing.
    QSIconCache::sharedCache().setCachedIcon(icon, "shared-cache-test");
    EXPECT_EQ(QSIconCache::sharedCache().cachedIconForIdentifier("shared-cache-test"), icon);
}

}  // namespace
