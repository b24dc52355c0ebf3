// Property lists in either format: any bytes read as a value or are refused,
// and a value that is read survives a trip through the binary writer.
#include <cstdlib>

#include "foundation/QSPropertyListSerialization.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = readPropertyList(std::span<const std::uint8_t>(data, size));
    if (!value) return 0;
    Bytes binary;
    try {
        binary = writeBinaryPropertyList(*value);
    } catch (const QSPropertyListWriteException&) {
        return 0;  // e.g. an XML string the binary format cannot hold
    }
    // Compared as written, so a NaN real counts as the same value.
    auto again = readPropertyList(binary);
    if (!again || writeBinaryPropertyList(*again) != binary) std::abort();
    return 0;
}
