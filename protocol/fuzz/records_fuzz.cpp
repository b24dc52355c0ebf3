// Listing and transfer records: the first byte picks the reader. A record
// either decodes or is refused; one that decodes encodes again and decodes
// to a record that encodes the same way (what the agent sends on is what it
// read).
#include <cstdlib>
#include <exception>

#include "protocol/TAFileInfo.h"
#include "protocol/TAFileItem.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::span<const std::uint8_t> record(data + 1, size - 1);
    try {
        if (data[0] & 1) {
            if (auto info = TAFileInfo::fromData(record)) {
                const Bytes once = info->toData();
                auto again = TAFileInfo::fromData(once);
                if (!again || again->toData() != once) std::abort();
            }
        } else if (auto item = TAFileItem::fromData(record)) {
            if (auto once = item->asData()) {
                auto again = TAFileItem::fromData(*once);
                if (!again || again->asData() != once) std::abort();
            }
        }
    } catch (const TAException&) {
        // An encoder may refuse a value it cannot write; nothing else escapes.
    }
    return 0;
}
