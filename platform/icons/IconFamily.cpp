/*
 * Reads and writes 'icns' containers and turns one into a PNG of a requested size. iconFamilyAsPNG
 * drives the reading: parseIconFamily splits the bytes into elements, iconCandidates picks those
 * that look decodable, and each is tried in order of fitness until one decodes, scales and
 * encodes. Elements are views into the container and candidates point at elements, so both must
 * stay in place while candidates are in use. buildIconFamily and packIconChannel produce the forms
 * that the reading half takes apart.
 */
#include "platform/icons/IconFamily.h"

#include <algorithm>
#include <cstring>

namespace tamo::icons {

namespace {

constexpr std::uint32_t kFamilyType = fourCharCode("icns");
constexpr std::size_t kElementHeaderSize = 8;  // type, length (header included)

std::uint32_t readBE32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void appendBE32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}

struct PNGType {
    std::uint32_t type;
    unsigned pixels;
};
constexpr PNGType kPNGTypes[] = {
    {fourCharCode("icp4"), 16},  {fourCharCode("icp5"), 32},  {fourCharCode("icp6"), 64},
    {fourCharCode("ic07"), 128}, {fourCharCode("ic08"), 256}, {fourCharCode("ic09"), 512},
    {fourCharCode("ic10"), 1024}, {fourCharCode("ic11"), 32}, {fourCharCode("ic12"), 64},
    {fourCharCode("ic13"), 256}, {fourCharCode("ic14"), 512}, {fourCharCode("ic04"), 16},
    {fourCharCode("ic05"), 32},
};

// Ties a packed colour image to the element type that holds its alpha, since the image data itself
// carries only three channels.
struct ClassicType {
    std::uint32_t image;
    std::uint32_t mask;
    unsigned pixels;
    std::size_t leadingZeros;  // 'it32' data starts with four zero bytes
};
constexpr ClassicType kClassicTypes[] = {
    {fourCharCode("it32"), fourCharCode("t8mk"), 128, 4},
    {fourCharCode("ih32"), fourCharCode("h8mk"), 48, 0},
    {fourCharCode("il32"), fourCharCode("l8mk"), 32, 0},
    {fourCharCode("is32"), fourCharCode("s8mk"), 16, 0},
};

constexpr std::uint8_t kPNGSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The type code alone does not settle the encoding, as some of these types may also hold JPEG
// 2000; the signature decides.
bool isPNG(std::span<const std::uint8_t> data) {
    return data.size() >= sizeof kPNGSignature && std::equal(std::begin(kPNGSignature), std::end(kPNGSignature), data.begin());
}

const ClassicType* classicType(std::uint32_t type) {
    for (const auto& c : kClassicTypes)
        if (c.image == type) return &c;
    return nullptr;
}

// Unpacks the three channel planes of a classic image into `rgba`; false
// when the packed data runs short or long.
bool unpackChannels(std::span<const std::uint8_t> packed, unsigned pixels, std::vector<std::uint8_t>& rgba) {
    const std::size_t planeSize = std::size_t(pixels) * pixels;
    std::size_t in = 0;
    // The planes follow one another, red, green, then blue, and each starts with a fresh control
    // byte: a run may not cross from one plane into the next. Alpha bytes are left untouched.
    for (int channel = 0; channel < 3; ++channel) {
        std::size_t out = 0;
        while (out < planeSize) {
            if (in >= packed.size()) return false;
            const std::uint8_t n = packed[in++];
            // The control byte's high bit picks the form: 0x02 means three literal bytes follow,
            // 0x80 repeats the next byte 3 times and 0xFF repeats it 130 times.
            if (n < 0x80) {
                // n + 1 bytes as they are
                const std::size_t count = std::size_t(n) + 1;
                if (in + count > packed.size() || out + count > planeSize) return false;
                for (std::size_t i = 0; i < count; ++i) rgba[(out + i) * 4 + std::size_t(channel)] = packed[in + i];
                in += count;
                out += count;
            } else {
                // the next byte n - 125 times
                const std::size_t count = std::size_t(n) - 125;
                if (in >= packed.size() || out + count > planeSize) return false;
                for (std::size_t i = 0; i < count; ++i) rgba[(out + i) * 4 + std::size_t(channel)] = packed[in];
                ++in;
                out += count;
            }
        }
    }
    // Input left over after the third plane is ignored.
    return true;
}

}  // namespace

std::optional<std::vector<IconElement>> parseIconFamily(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kElementHeaderSize || readBE32(bytes.data()) != kFamilyType) return std::nullopt;
    const std::uint32_t total = readBE32(bytes.data() + 4);
    // The container may be shorter than the buffer; bytes after `total` are ignored. A total of
    // exactly 8 is a valid family without elements, which gives an empty vector rather than
    // nullopt.
    if (total < kElementHeaderSize || total > bytes.size()) return std::nullopt;
    std::vector<IconElement> elements;
    for (std::size_t at = kElementHeaderSize; at < total;) {
        if (total - at < kElementHeaderSize) return std::nullopt;
        const std::uint32_t type = readBE32(bytes.data() + at);
        const std::uint32_t length = readBE32(bytes.data() + at + 4);
        // The length includes the element's own header. A smaller value would make the subtraction
        // below wrap, and a zero would keep the loop from advancing.
        if (length < kElementHeaderSize || length > total - at) return std::nullopt;
        elements.push_back({type, bytes.subspan(at + kElementHeaderSize, length - kElementHeaderSize)});
        at += length;
    }
    return elements;
}

// The results point into `elements`, which must outlive them and not be resized meanwhile.
std::vector<IconCandidate> iconCandidates(const std::vector<IconElement>& elements) {
    std::vector<IconCandidate> candidates;
    for (const auto& e : elements) {
        for (const auto& p : kPNGTypes)
            if (p.type == e.type && isPNG(e.data)) candidates.push_back({p.pixels, &e, nullptr, true});
        if (const ClassicType* c = classicType(e.type)) {
            IconCandidate candidate{c->pixels, &e, nullptr, false};
            // A mask counts only with exactly one byte per pixel, 16384 for 't8mk'; otherwise the
            // image stays opaque. Of several fitting masks the last one wins.
            for (const auto& m : elements)
                if (m.type == c->mask && m.data.size() == std::size_t(c->pixels) * c->pixels) candidate.mask = &m;
            candidates.push_back(candidate);
        }
    }
    // Largest first; of one size, PNG before classic (it carries more).
    std::stable_sort(candidates.begin(), candidates.end(), [](const IconCandidate& a, const IconCandidate& b) {
        return a.pixels != b.pixels ? a.pixels > b.pixels : a.png > b.png;
    });
    return candidates;
}

Image decodeClassicIcon(const IconCandidate& candidate) {
    Image image;
    const ClassicType* type = candidate.image ? classicType(candidate.image->type) : nullptr;
    if (!type) return image;
    std::span<const std::uint8_t> packed = candidate.image->data;
    if (packed.size() < type->leadingZeros) return image;
    packed = packed.subspan(type->leadingZeros);
    // Filling with 0xFF makes every pixel opaque up front; unpacking then overwrites just the
    // colour bytes.
    std::vector<std::uint8_t> rgba(std::size_t(type->pixels) * type->pixels * 4, 0xFF);
    if (!unpackChannels(packed, type->pixels, rgba)) return image;
    // The mask's size was matched to the image in iconCandidates. A candidate built elsewhere must
    // keep that rule, or this writes outside `rgba`.
    if (candidate.mask)
        for (std::size_t i = 0; i < candidate.mask->data.size(); ++i) rgba[i * 4 + 3] = candidate.mask->data[i];
    // The dimensions are set last, so each earlier return hands back an image whose empty() is
    // true.
    image.width = image.height = type->pixels;
    image.rgba = std::move(rgba);
    return image;
}

std::vector<std::uint8_t> iconFamilyAsPNG(std::span<const std::uint8_t> icns, unsigned size) {
    if (size < kMinIconSize || size > kMaxIconSize) return {};
    const auto elements = parseIconFamily(icns);
    if (!elements) return {};
    const auto candidates = iconCandidates(*elements);
    // The smallest image at least as large as asked for, else the largest;
    // one that cannot be read gives way to the next.
    std::vector<const IconCandidate*> order;
    // Candidates come largest first, so walking backwards yields the closest larger size first.
    // With 512, 128, 32 and 16 on hand and 64 asked for, the order is 128, 512, 32, 16.
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it)
        if (it->pixels >= size) order.push_back(&*it);
    for (const auto& c : candidates)
        if (c.pixels < size) order.push_back(&c);
    for (const IconCandidate* c : order) {
        // The element's type only claims a size. Decoding confirms that the PNG is intact and
        // really has these dimensions before its bytes go out unchanged; otherwise it takes the
        // ordinary path below.
        if (c->png && c->pixels == size) {
            const Image check = decodePNG(c->image->data);
            if (check.width == size && check.height == size) return {c->image->data.begin(), c->image->data.end()};
        }
        const Image image = c->png ? decodePNG(c->image->data) : decodeClassicIcon(*c);
        if (image.empty()) continue;
        auto png = encodePNG(scaleImage(image, size, size));
        if (!png.empty()) return png;
    }
    return {};
}

std::vector<std::uint8_t> buildIconFamily(const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>& elements) {
    std::vector<std::uint8_t> out;
    appendBE32(out, kFamilyType);
    // Holds the place of the total length, which is known only once all elements are written and
    // is then patched in at offset 4.
    appendBE32(out, 0);
    for (const auto& [type, data] : elements) {
        appendBE32(out, type);
        appendBE32(out, std::uint32_t(data.size() + kElementHeaderSize));
        out.insert(out.end(), data.begin(), data.end());
    }
    const auto total = std::uint32_t(out.size());
    for (int i = 0; i < 4; ++i) out[4 + std::size_t(i)] = std::uint8_t(total >> (24 - 8 * i));
    return out;
}

// Each channel has to be packed by its own call, because the reader accepts no run across planes.
// As an example, 5 5 5 5 7 8 becomes 129 5 for the run, then 1 7 8 for two literals.
std::vector<std::uint8_t> packIconChannel(std::span<const std::uint8_t> plane) {
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    while (i < plane.size()) {
        // A run of 3 to 130 equal bytes packs; anything shorter goes as it is.
        std::size_t run = 1;
        while (i + run < plane.size() && run < 130 && plane[i + run] == plane[i]) ++run;
        // Adding 125 maps runs of 3 to 130 onto 128 to 255, the values with the high bit set; this
        // is why the run is capped at 130.
        if (run >= 3) {
            out.push_back(std::uint8_t(run + 125));
            out.push_back(plane[i]);
            i += run;
            continue;
        }
        // Collects literals up to the next run of three or the limit of 128. The run at `i` was
        // shorter than three, so at least one byte is taken and count - 1 cannot wrap.
        std::size_t start = i, count = 0;
        while (i < plane.size() && count < 128) {
            std::size_t ahead = 1;
            while (i + ahead < plane.size() && ahead < 3 && plane[i + ahead] == plane[i]) ++ahead;
            if (ahead >= 3) break;
            ++i;
            ++count;
        }
        out.push_back(std::uint8_t(count - 1));
        out.insert(out.end(), plane.begin() + std::ptrdiff_t(start), plane.begin() + std::ptrdiff_t(start + count));
    }
    return out;
}

}  // namespace tamo::icons
