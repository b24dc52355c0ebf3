// The protocol core's small helpers: prefixed logging, node-type names,
// error-code formats and class names for descriptions.
#pragma once

#include <cstdint>
#include <string>
#include <typeinfo>

#include "foundation/QSFormat.h"
#include "foundation/VarendalLogger.h"

namespace ta_detail {
// Logs at level 0 with the helper's own location, as every prefixed line does.
void logPrefixed(const char* prefixFormat, const std::string& text);
}  // namespace ta_detail

// Each formats its arguments into the format (texts from the peer go in as
// arguments, never as the format) and logs "<prefix> - <text>" at level 0.
template <typename... Args>
void TALogDebug(std::string_view format, const Args&... args) {
    if (VarendalLogger::sharedLogger().wouldLog(VarendalLogger::kDebugLevel))
        ta_detail::logPrefixed("DEBUG - %@", qsFormat(format, args...));
}
template <typename... Args>
void TALogClient(std::string_view format, const Args&... args) {
    if (VarendalLogger::sharedLogger().wouldLog(VarendalLogger::kDebugLevel))
        ta_detail::logPrefixed("TAMO CLIENT - %@", qsFormat(format, args...));
}
template <typename... Args>
void TALogError(std::string_view format, const Args&... args) {
    if (VarendalLogger::sharedLogger().wouldLog(VarendalLogger::kDebugLevel))
        ta_detail::logPrefixed("ERROR - %@", qsFormat(format, args...));
}
// Only logs; it does not end the process.
template <typename... Args>
void TALogFatal(std::string_view format, const Args&... args) {
    if (VarendalLogger::sharedLogger().wouldLog(VarendalLogger::kDebugLevel))
        ta_detail::logPrefixed("A FATAL ERROR HAS OCCURRED. TAMO MUST NOW QUIT. - %@", qsFormat(format, args...));
}

// "TANodeTypeDirectory" ... "TANodeTypeInvalidSymbolicLink"; "INVALID NODE TYPE!" otherwise.
std::string TANodeTypeName(int nodeType);

// The format text kept for an error code; empty when the code has none.
std::string TAErrorCodeFormatString(int errorCode);

// The unqualified, demangled name of a class, for descriptions and logs.
std::string TAClassName(const std::type_info& type);
