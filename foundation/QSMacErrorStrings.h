// English sentences for Mac OS error codes, used to word the failures the
// agent reports and the errors the application shows. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class QSMacErrorStrings {
public:
    // The text for the code, or "Mac OS Error %d" for a code without one.
    static std::string stringForOSErr(std::int16_t code);
    // How many codes have a text of their own.
    static std::size_t tableSize();
};
