/*
 * Scales RGBA images by area averaging and converts them to and from PNG through libpng's
 * simplified API. The three functions share no state and report failure through an empty result.
 * Pixel rows are packed without padding throughout, which the index arithmetic and the zero row
 * stride given to libpng both rely on.
 */
#include "platform/icons/Image.h"

#include <png.h>

#include <algorithm>
#include <cmath>

namespace tamo::icons {

namespace {

// The part of source interval [s, s + 1) that target pixel [t0, t1) covers,
// both measured in source pixels.
double overlap(double t0, double t1, unsigned s) { return std::max(0.0, std::min(t1, s + 1.0) - std::max(t0, double(s))); }

}  // namespace

Image scaleImage(const Image& source, unsigned width, unsigned height) {
    Image out;
    if (source.empty() || width == 0 || height == 0) return out;
    if (source.width == width && source.height == height) return source;
    out.width = width;
    out.height = height;
    out.rgba.assign(std::size_t(width) * height * 4, 0);
    // Source pixels per target pixel: 8 when going from 128 to 16, 0.125 when going from 128 to
    // 1024.
    const double sx = double(source.width) / width;
    const double sy = double(source.height) / height;
    for (unsigned y = 0; y < height; ++y) {
        const double y0 = y * sy, y1 = (y + 1) * sy;
        // Rows touched by [y0, y1). From 3 rows to 2, target row 0 covers 0 to 1.5 and takes row 0
        // in full and half of row 1. The min guards against rounding that pushes y1 just past the
        // last row.
        const unsigned firstRow = unsigned(y0), lastRow = std::min(source.height - 1, unsigned(std::ceil(y1)) - 1);
        for (unsigned x = 0; x < width; ++x) {
            const double x0 = x * sx, x1 = (x + 1) * sx;
            const unsigned firstColumn = unsigned(x0);
            const unsigned lastColumn = std::min(source.width - 1, unsigned(std::ceil(x1)) - 1);
            double r = 0, g = 0, b = 0, a = 0, weights = 0;
            for (unsigned row = firstRow; row <= lastRow; ++row) {
                const double wy = overlap(y0, y1, row);
                for (unsigned column = firstColumn; column <= lastColumn; ++column) {
                    const double w = wy * overlap(x0, x1, column);
                    const std::uint8_t* p = &source.rgba[(std::size_t(row) * source.width + column) * 4];
                    // Colour is weighted by alpha as well as area, so dividing by `a` later
                    // restores straight colour. Opaque red averaged equally with a transparent
                    // pixel stays 255 red, at alpha 128.
                    const double alpha = p[3] * w;
                    r += p[0] * alpha;
                    g += p[1] * alpha;
                    b += p[2] * alpha;
                    a += alpha;
                    weights += w;
                }
            }
            std::uint8_t* q = &out.rgba[(std::size_t(y) * width + x) * 4];
            // Without any alpha there is no colour to recover and the division would be by zero;
            // the pixel keeps its initial zeros.
            if (a > 0) {
                q[0] = std::uint8_t(std::lround(std::clamp(r / a, 0.0, 255.0)));
                q[1] = std::uint8_t(std::lround(std::clamp(g / a, 0.0, 255.0)));
                q[2] = std::uint8_t(std::lround(std::clamp(b / a, 0.0, 255.0)));
                q[3] = std::uint8_t(std::lround(std::clamp(a / weights, 0.0, 255.0)));
            }
        }
    }
    return out;
}

std::vector<std::uint8_t> encodePNG(const Image& image) {
    std::vector<std::uint8_t> out;
    // libpng reads width × height × 4 bytes from the buffer, so a mismatched size must stop here.
    if (image.empty() || image.rgba.size() != std::size_t(image.width) * image.height * 4) return out;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no buffer given, this call only works out the size needed; the second one writes.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), 0, nullptr)) return out;
    out.resize(size);
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.rgba.data(), 0, nullptr)) {
        out.clear();
        return out;
    }
    // The second call stores the number of bytes written in `size`.
    out.resize(size);
    return out;
}

Image decodePNG(std::span<const std::uint8_t> bytes) {
    Image image;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return image;
    // Only the header has been read so far, so an enormous claimed size is refused before memory
    // is reserved for it. At the limit the pixels take 4 MiB.
    if (png.width == 0 || png.height == 0 || png.width > kMaxDecodedSide || png.height > kMaxDecodedSide) {
        png_image_free(&png);
        return image;
    }
    // Must come before PNG_IMAGE_SIZE, which computes from the format, and before the final read,
    // which converts to it.
    png.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return image;
    }
    image.width = png.width;
    image.height = png.height;
    image.rgba = std::move(pixels);
    return image;
}

}  // namespace tamo::icons
