// Helpers of the record and message tests: hex literals and a message's
// trip through the encoder and the decoder of its own class.
#pragma once

#include <cctype>
#include <memory>
#include <string>

#include "foundation/QSBytes.h"
#include "protocol/TAMessage.h"

namespace tamo::records_test {

// "00 05 2F" -> {0x00, 0x05, 0x2F}; anything but hex digits is ignored.
inline Bytes hex(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A string field as the wire has it: 2-byte length, then the bytes.
inline Bytes taString(const std::string& s) {
    Bytes out(2 + s.size());
    out[0] = static_cast<std::uint8_t>(s.size() >> 8);
    out[1] = static_cast<std::uint8_t>(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) out[2 + i] = static_cast<std::uint8_t>(s[i]);
    return out;
}

// A received message of class T built from `payload` as its type map would;
// nullptr when it is refused.
template <typename T>
std::shared_ptr<T> decoded(const Bytes& payload, std::int16_t type = T::kType) {
    auto m = std::make_shared<T>();
    if (!m->initWithType(type, payload)) return nullptr;
    return m;
}

}  // namespace tamo::records_test
