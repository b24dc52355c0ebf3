/*
 * Falls back only when no text is set; a stored empty string is returned unchanged.
 */
#include "protocol/TAWarningMessage.h"

std::optional<std::string> TAWarningMessage::warningString() const {
    if (warningString_) return warningString_;
    return "The server sent an unspecified warning. The nature of the warning is not known, but it is not fatal.";
}
