// Helpers of the record and message tests: hex literals, wire strings and a message's
// trip through the encoder and the decoder of its own class.
#pragma once

#include <memory>
#include <string>

#include "foundation/QSBytes.h"
#include "protocol/TAMessage.h"
#include "protocol/tests/ProtocolTestSupport.h"

namespace tamo::records_test {

// The same hex literals and concatenation as the multiplexer tests.
using tamo::protocol_test::concat;
using tamo::protocol_test::hex;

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
