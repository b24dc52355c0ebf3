// Draws the partial-file icon (a sheet of paper with a half-filled progress
// bar) and writes it as an 'icns' family of PNG images to the path given.
#include <cstdio>
#include <vector>

#include "platform/icons/IconFamily.h"
#include "platform/icons/Image.h"

namespace {

// Returns an RGBA image with four bytes a pixel. The buffer starts as zeros, so pixels outside the
// sheet stay fully transparent.
tamo::icons::Image draw(unsigned side) {
    tamo::icons::Image image{side, side, std::vector<std::uint8_t>(side * side * 4, 0)};
    // Writes one opaque pixel without a bounds check, so x and y must both stay below side.
    auto put = [&](unsigned x, unsigned y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        std::uint8_t* p = &image.rgba[(y * side + x) * 4];
        p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    };
    const unsigned left = side / 8, right = side - side / 8, top = side / 16, bottom = side - side / 16;
    for (unsigned y = top; y < bottom; ++y)
        for (unsigned x = left; x < right; ++x) {
            const bool edge = x == left || x == right - 1 || y == top || y == bottom - 1;
            put(x, y, edge ? 96 : 250, edge ? 96 : 250, edge ? 96 : 250);
        }
    // With side 32 the sheet spans x 4 to 27, the bar spans x 6 to 25 and y 20 to 23, and filled
    // is 6 + 20 / 2 = 16.
    const unsigned barTop = side * 5 / 8, barBottom = barTop + side / 8, barLeft = left + side / 16,
                   barRight = right - side / 16, filled = barLeft + (barRight - barLeft) / 2;
    // Drawn after the sheet because it overwrites sheet pixels. Inside the outline, pixels from
    // filled onwards are left alone and keep the paper colour.
    for (unsigned y = barTop; y < barBottom; ++y)
        for (unsigned x = barLeft; x < barRight; ++x) {
            const bool edge = x == barLeft || x == barRight - 1 || y == barTop || y == barBottom - 1;
            if (edge)
                put(x, y, 60, 60, 60);
            else if (x < filled)
                put(x, y, 40, 110, 220);
        }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.icns>\n", argv[0]);
        return 2;
    }
    using tamo::icons::fourCharCode;
    const auto icns = tamo::icons::buildIconFamily({{fourCharCode("icp4"), tamo::icons::encodePNG(draw(16))},
                                                    {fourCharCode("icp5"), tamo::icons::encodePNG(draw(32))},
                                                    {fourCharCode("ic07"), tamo::icons::encodePNG(draw(128))}});
    FILE* out = std::fopen(argv[1], "wb");
    if (!out) return 1;
    const bool written = std::fwrite(icns.data(), 1, icns.size(), out) == icns.size();
    // Closing comes first in the condition so that it happens even after a short write. Its result
    // counts too, since buffered bytes may fail only when flushed here.
    return std::fclose(out) == 0 && written ? 0 : 1;
}
