#include <gtest/gtest.h>

#include "platform/files/MacMetadataStore.h"
#include "platform/icons/CustomIcon.h"
#include "platform/icons/IconFamily.h"
#include "platform/icons/Image.h"
#include "testing/ResourceForks.h"
#include "testing/TempDir.h"

namespace ti = tamo::icons;
namespace tf = tamo::files;
using tamo::testing::forkWithIcon;
using tamo::testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Blocks of `block` × `block` pixels of one colour each, alpha varying, so
// that scaling down by `block` gives each block's colour exactly.
ti::Image blocks(unsigned pixels, unsigned block) {
    ti::Image image{pixels, pixels, Bytes(std::size_t(pixels) * pixels * 4)};
    for (unsigned y = 0; y < pixels; ++y)
        for (unsigned x = 0; x < pixels; ++x) {
            const unsigned bx = x / block, by = y / block;
            std::uint8_t* p = &image.rgba[(std::size_t(y) * pixels + x) * 4];
            p[0] = std::uint8_t(bx * 37);
            p[1] = std::uint8_t(by * 53);
            p[2] = std::uint8_t((bx + by) * 11);
            p[3] = (bx + by) % 4 == 0 ? 0 : std::uint8_t(255 - by * 3);
        }
    return image;
}

// The pixel at (x, y), alpha first compared; colour only where it shows.
void expectSamePixels(const ti::Image& got, const ti::Image& want) {
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    for (std::size_t i = 0; i < want.rgba.size(); i += 4) {
        ASSERT_EQ(got.rgba[i + 3], want.rgba[i + 3]) << "pixel " << i / 4;
        if (want.rgba[i + 3] == 0) continue;
        for (std::size_t c = 0; c < 3; ++c) ASSERT_EQ(got.rgba[i + c], want.rgba[i + c]) << "pixel " << i / 4;
    }
}

// 'it32' and 't8mk' elements for an image of 128 pixels.
std::vector<std::pair<std::uint32_t, Bytes>> classicElements(const ti::Image& image) {
    Bytes packed(4, 0);
    Bytes mask;
    for (int c = 0; c < 3; ++c) {
        Bytes plane;
        for (std::size_t i = 0; i < image.rgba.size(); i += 4) plane.push_back(image.rgba[i + std::size_t(c)]);
        const Bytes p = ti::packIconChannel(plane);
        packed.insert(packed.end(), p.begin(), p.end());
    }
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) mask.push_back(image.rgba[i + 3]);
    return {{ti::fourCharCode("it32"), packed}, {ti::fourCharCode("t8mk"), mask}};
}


TEST(IconFamily, PNGAndClassicElementsDecodeAndScale) {
    const ti::Image big = blocks(128, 8);
    const Bytes png128 = ti::encodePNG(big);
    ASSERT_FALSE(png128.empty());
    auto elements = classicElements(big);
    const Bytes classicOnly = ti::buildIconFamily(elements);
    elements.push_back({ti::fourCharCode("ic07"), png128});
    const Bytes both = ti::buildIconFamily(elements);

    // Exactly the PNG element's size: its bytes as they are.
    EXPECT_EQ(ti::iconFamilyAsPNG(both, 128), png128);
    // The classic image unpacked with its mask, then through PNG and back.
    expectSamePixels(ti::decodePNG(ti::iconFamilyAsPNG(classicOnly, 128)), big);
    // Scaled down by the block size, each block is one pixel of its colour.
    const ti::Image small = blocks(16, 1);
    expectSamePixels(ti::decodePNG(ti::iconFamilyAsPNG(classicOnly, 16)), small);
    expectSamePixels(ti::decodePNG(ti::iconFamilyAsPNG(both, 16)), small);
    // Larger than any element: the largest, scaled up.
    const ti::Image up = ti::decodePNG(ti::iconFamilyAsPNG(both, 1024));
    EXPECT_EQ(up.width, 1024u);
    // Sizes outside 1 to 1024 are refused.
    EXPECT_TRUE(ti::iconFamilyAsPNG(both, 0).empty());
    EXPECT_TRUE(ti::iconFamilyAsPNG(both, 1025).empty());
    EXPECT_EQ(ti::decodePNG(ti::iconFamilyAsPNG(both, 1)).width, 1u);
}

TEST(IconFamily, DamagedContainersAreRefused) {
    const ti::Image big = blocks(128, 8);
    auto elements = classicElements(big);
    elements.push_back({ti::fourCharCode("ic07"), ti::encodePNG(big)});
    const Bytes good = ti::buildIconFamily(elements);
    // Every truncation: never a crash, never a read past the end.
    for (std::size_t n = 0; n < good.size(); n += 7) {
        Bytes cut(good.begin(), good.begin() + std::ptrdiff_t(n));
        EXPECT_FALSE(ti::parseIconFamily(cut)) << n;
        EXPECT_TRUE(ti::iconFamilyAsPNG(cut, 32).empty()) << n;
    }
    auto withBE32 = [&](std::size_t at, std::uint32_t v) {
        Bytes b = good;
        for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
        return b;
    };
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"total past the end", withBE32(4, std::uint32_t(good.size() + 1))},
        {"huge total", withBE32(4, 0xFFFFFFFF)},
        {"element past the end", withBE32(12, std::uint32_t(good.size()))},
        {"huge element", withBE32(12, 0xFFFFFFFF)},
        {"element shorter than its header", withBE32(12, 4)},
        {"not a family", withBE32(0, ti::fourCharCode("icnx"))},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ti::parseIconFamily(c.bytes)) << c.what;
        EXPECT_TRUE(ti::iconFamilyAsPNG(c.bytes, 64).empty()) << c.what;
    }
    // Packed data that runs short, and a PNG element claiming an enormous image.
    Bytes shortPacked(4, 0);
    shortPacked.insert(shortPacked.end(), {0x7F, 1, 2});
    Bytes hugePNG = ti::encodePNG(blocks(2, 1));
    for (int i = 0; i < 4; ++i) hugePNG[16 + std::size_t(i)] = std::uint8_t(0x7FFFFFFF >> (24 - 8 * i));
    const Bytes bad = ti::buildIconFamily({{ti::fourCharCode("it32"), shortPacked}, {ti::fourCharCode("ic08"), hugePNG}});
    EXPECT_TRUE(ti::iconFamilyAsPNG(bad, 64).empty());
}

TEST(CustomIcon, FromTheForkOfAFileAndOfAFolder) {
    TempDir dir;
    const Bytes icns = ti::buildIconFamily({{ti::fourCharCode("ic07"), ti::encodePNG(blocks(128, 8))}});
    const Bytes fork = forkWithIcon(icns);
    const std::string file = dir.writeFile("f.txt", "data");
    ASSERT_TRUE(tf::writeResourceFork(file, 0, fork));
    dir.makeDir("folder");
    const std::string iconFile = dir.writeFile("folder/Icon\r", "");
    ASSERT_TRUE(tf::writeResourceFork(iconFile, 0, fork));

    Bytes got;
    ASSERT_TRUE(ti::readCustomIconFamily(file, false, got));
    EXPECT_EQ(got, icns);
    ASSERT_TRUE(ti::readCustomIconFamily(dir / "folder", true, got));
    EXPECT_EQ(got, icns);
    EXPECT_EQ(ti::decodePNG(ti::iconFamilyAsPNG(got, 32)).width, 32u);
    EXPECT_FALSE(ti::readCustomIconFamily(dir.writeFile("plain", "x"), false, got));

    // Damaged forks: every truncation is refused without a crash.
    std::span<const std::uint8_t> data;
    for (std::size_t n = 0; n < fork.size(); n += 5)
        EXPECT_FALSE(ti::findResource(std::span(fork).first(n), ti::fourCharCode("icns"), ti::kCustomIconResourceID, data)) << n;
    EXPECT_FALSE(ti::findResource(fork, ti::fourCharCode("icns"), 128, data));
}

}  // namespace
