// Predicate texts come from the peer: any text parses or raises the format
// exception, and a parsed tree written out parses to an equal tree.
#include <cstdlib>
#include <string_view>

#include "platform-services/search/TAPredicate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TAPredicate::Ptr tree;
    try {
        tree = TAPredicate::predicateWithFormat(text);
    } catch (const TAPredicateFormatException&) {
        return 0;
    }
    try {
        auto again = TAPredicate::predicateWithFormat(tree->predicateFormat());
        if (!(*again == *tree)) std::abort();
    } catch (const TAPredicateFormatException&) {
        std::abort();
    }
    return 0;
}
