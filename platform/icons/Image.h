// Straight (not premultiplied) 8-bit RGBA images, their scaling, and their
// PNG form.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tamo::icons {

struct Image {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel

    bool empty() const { return width == 0 || height == 0; }
};

// Images larger than this on either side are refused by the PNG reader:
// no icon element is larger, and the bytes come from files anyone may write.
inline constexpr unsigned kMaxDecodedSide = 1024;

// Every source pixel weighted by the part of it each target pixel covers,
// in premultiplied alpha so transparent pixels do not darken edges.
Image scaleImage(const Image& source, unsigned width, unsigned height);

// PNG bytes of the image, compressed; empty when libpng fails.
std::vector<std::uint8_t> encodePNG(const Image& image);
// The image in PNG bytes, any PNG colour type turned into RGBA; empty when
// the bytes are not a PNG or are damaged.
Image decodePNG(std::span<const std::uint8_t> png);

}  // namespace tamo::icons
