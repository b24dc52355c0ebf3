// Test paths as the files layer takes them. A test path never holds a NUL
// byte; one that does ends the test with std::bad_optional_access.
#pragma once

#include <string>

#include "platform/files/CheckedPath.h"

namespace tamo::testing {

inline tamo::files::CheckedPath cp(const std::string& path) { return tamo::files::CheckedPath::from(path).value(); }

}  // namespace tamo::testing
