// The kind texts shown for items ("Plain text document", "JPEG image"),
// from a table of our own shared by the application and the agent, keyed by
// extension and, for files without one, by type code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tamo::files {

// Empty when the table has no kind for the extension (matched in any case).
std::string kindStringForExtension(std::string_view extension);
// Empty when the table has no kind for the type code.
std::string kindStringForType(std::uint32_t type);
// The extension first, then the type; empty when neither is known.
std::string kindString(std::string_view extension, std::uint32_t type);

}  // namespace tamo::files
