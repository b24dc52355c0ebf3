// Resource forks for tests that give items a custom icon.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/icons/CustomIcon.h"
#include "platform/icons/IconFamily.h"

namespace tamo::testing {

// A fork holding one resource ('icns', -16455).
inline std::vector<std::uint8_t> forkWithIcon(const std::vector<std::uint8_t>& icns) {
    using Bytes = std::vector<std::uint8_t>;
    auto be32 = [](Bytes& b, std::uint32_t v) { for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(v >> s)); };
    auto be16 = [](Bytes& b, std::uint16_t v) { b.push_back(std::uint8_t(v >> 8)); b.push_back(std::uint8_t(v)); };
    Bytes data;
    be32(data, std::uint32_t(icns.size()));
    data.insert(data.end(), icns.begin(), icns.end());
    Bytes map(24, 0);
    be16(map, 28);  // type list
    be16(map, 50);  // name list
    be16(map, 0);   // one type
    be32(map, tamo::icons::fourCharCode("icns"));
    be16(map, 0);   // one resource
    be16(map, 10);  // its reference, from the type list
    be16(map, std::uint16_t(tamo::icons::kCustomIconResourceID));
    be16(map, 0xFFFF);
    be32(map, 0);  // attributes and data offset
    be32(map, 0);
    Bytes fork;
    be32(fork, 256);
    be32(fork, std::uint32_t(256 + data.size()));
    be32(fork, std::uint32_t(data.size()));
    be32(fork, std::uint32_t(map.size()));
    fork.resize(256, 0);
    fork.insert(fork.end(), data.begin(), data.end());
    fork.insert(fork.end(), map.begin(), map.end());
    return fork;
}

}  // namespace tamo::testing
