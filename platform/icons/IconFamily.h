// The Mac's 'icns' icon family: a container of elements, each an image of
// one size. The elements read here are the PNG-encoded ones (16 to 1024
// pixels) and the classic 32-bit RGB images ('is32', 'il32', 'ih32',
// 'it32', run-length packed per channel) with their 8-bit masks ('s8mk',
// 'l8mk', 'h8mk', 't8mk'). JPEG 2000 elements and the old 1- to 8-bit
// images are passed over.
//
// The bytes come from files anyone may write: every length is checked
// against the container before it is used.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/icons/Image.h"

namespace tamo::icons {

// The sizes a client may ask for.
inline constexpr unsigned kMinIconSize = 1;
inline constexpr unsigned kMaxIconSize = 1024;

constexpr std::uint32_t fourCharCode(const char (&c)[5]) {
    return (std::uint32_t(std::uint8_t(c[0])) << 24) | (std::uint32_t(std::uint8_t(c[1])) << 16) |
           (std::uint32_t(std::uint8_t(c[2])) << 8) | std::uint32_t(std::uint8_t(c[3]));
}

struct IconElement {
    std::uint32_t type = 0;
    std::span<const std::uint8_t> data;  // within the container's bytes
};

// The elements of a container, in file order; empty when the bytes are not
// an 'icns' container or an element reaches past its end.
std::optional<std::vector<IconElement>> parseIconFamily(std::span<const std::uint8_t> bytes);

// One image the family can give.
struct IconCandidate {
    unsigned pixels = 0;          // width and height
    const IconElement* image = nullptr;
    const IconElement* mask = nullptr;  // classic images only
    bool png = false;
};
// The readable images of a family, largest first.
std::vector<IconCandidate> iconCandidates(const std::vector<IconElement>& elements);

// The image of a classic element (its mask applied, opaque without one).
Image decodeClassicIcon(const IconCandidate& candidate);

// The family drawn at `size` × `size` as PNG bytes: the smallest image at
// least that large (else the largest), scaled. A PNG element of exactly
// that size is passed through as it is. Empty for a size outside 1 to 1024,
// a damaged container or one without a readable image.
std::vector<std::uint8_t> iconFamilyAsPNG(std::span<const std::uint8_t> icns, unsigned size);

// Writing a family, for our own icons and for tests: the elements in the
// order given, with the container's header.
std::vector<std::uint8_t> buildIconFamily(const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>& elements);
// Classic packing of one channel plane (the inverse of what the reader unpacks).
std::vector<std::uint8_t> packIconChannel(std::span<const std::uint8_t> plane);

}  // namespace tamo::icons
