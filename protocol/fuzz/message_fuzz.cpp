// Message decoders: the first two bytes pick a type, the rest is the
// payload. The application's type map must answer a message or nothing, and
// no decoder of any message class may let an exception escape (asked
// directly, without the safety net of initWithType).
#include <cstdlib>
#include <exception>

#include "protocol/TAMessageFactory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const auto type = std::int16_t((data[0] << 8) | data[1]);
    const std::span<const std::uint8_t> payload(data + 2, size - 2);
    TAClientMessageFactory::messageWithType(type, payload);
    for (const auto& row : TAMessageFactory::allClasses().table()) {
        try {
            row.make()->deserialize(payload, type);
        } catch (const std::exception&) {
            std::abort();
        }
    }
    return 0;
}
