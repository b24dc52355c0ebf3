// Field readers: the input chooses which reader runs next and feeds it.
// Every reader answers a value or raises a TAException; nothing else.
#include "protocol/TADataCursor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TADataCursor c(std::span<const std::uint8_t>(data, size));
    try {
        while (c.hasMoreData()) {
            switch (c.readTAUInt1() % 12) {
                case 0: c.readTAVariableInt(); break;
                case 1: c.readTASmallString(); break;
                case 2: c.readTAString(); break;
                case 3: c.readTABigString(); break;
                case 4: c.readTAStringNonNull(); break;
                case 5: c.readTASmallStringNonNull(); break;
                case 6: c.readTAStringWithMax(4096); break;
                case 7: c.readTAStringNonNullWithMax(4096); break;
                case 8: c.readTADate(); break;
                case 9: c.readTABigData(); break;
                case 10: c.readTASmallData(); break;
                default: c.readTAData(); break;
            }
        }
    } catch (const TAException&) {
    }
    return 0;
}
