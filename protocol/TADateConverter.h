// The Mac's catalog dates (seconds since 1904-01-01 UTC in 48.16 fixed
// point) to and from TADate.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/files/CatalogInfo.h"
#include "protocol/TADataCursor.h"

class TADateConverter {
public:
    // 1904-01-01 00:00:00 +0000.
    static TADate referenceDate1904();
    // Empty for the all-zero date; the fraction is dropped.
    static std::optional<TADate> convertUTCToNSDate(const tamo::files::UTCDateTime& date);
    // 0 for none; otherwise seconds since 1904 times 65536, fraction kept.
    static std::uint64_t convertNSDateToUTC(std::optional<TADate> date);
};
