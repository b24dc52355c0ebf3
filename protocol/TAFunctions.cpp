/*
 * Turns node types, error codes and C++ types into text for logs and descriptions, and writes the
 * prefixed log lines. Unknown input gets a fallback text or an empty string, not an exception.
 */
#include "protocol/TAFunctions.h"

#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <memory>

// `text` is already formatted and goes in as an argument, so a percent sign in it is not
// interpreted again.
void ta_detail::logPrefixed(const char* prefixFormat, const std::string& text) {
    VLOG_DEBUG(prefixFormat, text);
}

std::string TANodeTypeName(int nodeType) {
    static constexpr const char* kNames[] = {
        "TANodeTypeDirectory",      "TANodeTypeFile",         "TANodeTypeMacFile",
        "TANodeTypeMacPackage",     "TANodeTypeTAPartialFile", "TANodeTypeInvalidAlias",
        "TANodeTypeSymbolicLink",   "TANodeTypeInvalidSymbolicLink",
    };
    // The table is indexed by node type value, so its order matters: 7 is the last name and 8 is
    // invalid.
    if (nodeType < 0 || nodeType >= int(std::size(kNames))) return "INVALID NODE TYPE!";
    return kNames[nodeType];
}

std::string TAErrorCodeFormatString(int errorCode) {
    // The table ships empty: no code has a format of its own yet. Built
    // once, thread-safely, on first use.
    static const std::map<std::string, std::string> formats;
    auto it = formats.find(qsFormat("%d", errorCode));
    return it == formats.end() ? std::string() : it->second;
}

std::string TAClassName(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    std::string name = status == 0 && demangled ? demangled.get() : type.name();
    // "TAField::ItemName" becomes "ItemName".
    auto colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}
