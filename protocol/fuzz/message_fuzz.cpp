// Message decoders: the first two bytes pick a type, the rest is the
// payload. Every registered class and the application's type map must
// answer a message or nothing; no exception may escape a decode.
#include "protocol/TAMessageFactory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const auto type = std::int16_t((data[0] << 8) | data[1]);
    const std::span<const std::uint8_t> payload(data + 2, size - 2);
    TAClientMessageFactory::messageWithType(type, payload);
    auto& registry = TAMessageClassRegistry::shared();
    for (const auto& name : registry.classNames()) registry.classNamed(name)->make()->initWithType(type, payload);
    return 0;
}
