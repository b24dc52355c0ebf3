#include <gtest/gtest.h>

#include "foundation/QSBytes.h"
#include "foundation/QSIconCache.h"

namespace {

struct CountingSource : QSIconSource {
    int draws = 0;
    std::uint32_t lastType = 0;
    QSIconImagePtr iconForTypeInfo(std::uint32_t, std::uint32_t type, const std::string&, double) override {
        ++draws;
        lastType = type;
        return std::make_shared<QSIconImage>();
    }
};

TEST(QSIconCache, DrawsEachKindOncePerSize) {
    auto source = std::make_shared<CountingSource>();
    QSIconCache::setIconSource(source);
    QSIconCache cache;

    auto first = cache.iconFromExtension("txt", fourCC("TEXT"), fourCC("ttxt"), 16);
    auto second = cache.iconFromExtension("txt", fourCC("TEXT"), fourCC("ttxt"), 16);
    EXPECT_EQ(first, second);
    EXPECT_EQ(cache.iconFromExtension("txt", fourCC("TEXT"), fourCC("ttxt"), 15.6), first) << "sizes are rounded";
    EXPECT_EQ(source->draws, 1);
    EXPECT_EQ(cache.identifierFromExtension("txt", fourCC("TEXT"), fourCC("ttxt"), 16),
              std::to_string(std::int32_t(fourCC("TEXT"))) + "_" + std::to_string(std::int32_t(fourCC("ttxt"))) +
                  "_16_.txt");
    EXPECT_EQ(cache.identifierFromExtension("", 0xFFFFFFFF, 0, 32), "-1_0_32_.");

    cache.iconFromExtension("", fourCC("adrp"), 0, 32);
    EXPECT_EQ(source->lastType, fourCC("APPL"));
    EXPECT_TRUE(cache.cachedIconForIdentifier(cache.identifierFromExtension("", fourCC("APPL"), 0, 32)));

    EXPECT_FALSE(cache.iconFromExtension("pdf", 0, 0, 16, false));
    EXPECT_EQ(source->draws, 2);

    const std::string key = cache.identifierFromExtension("txt", fourCC("TEXT"), fourCC("ttxt"), 16);
    cache.setCachedIcon(nullptr, key);
    EXPECT_EQ(cache.cachedIconForIdentifier(key), first);
    QSIconCache::setIconSource(nullptr);
    EXPECT_EQ(&QSIconCache::sharedCache(), &QSIconCache::sharedCache());
}

}  // namespace
