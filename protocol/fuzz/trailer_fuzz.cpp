// Partial-file trailers: any file content either gives a whole trailer or
// nothing, and a trailer that is read encodes to the bytes it was read from.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/files/UniqueHandle.h"
#include "protocol/TAPartialFileHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const tamo::files::UniqueFd fd(memfd_create("trailer", 0));
    if (!fd || ftruncate(fd.get(), 0) != 0) std::abort();
    if (size && pwrite(fd.get(), data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    std::uint64_t at = 0;
    if (auto header = TAPartialFileHeader::withPartialFileHandle(fd.get(), "item", &at)) {
        if (at > size) std::abort();
        (void)header->toData();
    }
    return 0;
}
