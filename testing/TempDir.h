// A temporary folder for one test, removed with everything in it when the
// object goes away. Created with mkdtemp, so tests running in parallel never
// share one.
#pragma once

#include <string>

#include "foundation/QSBytes.h"

namespace tamo::testing {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "tamo-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + relative
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

    // Writes a file (parents created) and answers its full path.
    std::string writeFile(const std::string& relative, const std::string& contents) const;
    std::string writeFile(const std::string& relative, const Bytes& contents) const;
    std::string makeDir(const std::string& relative) const;

private:
    std::string path_;
};

// Whether anything, a dangling link too, is at `path` (lstat).
bool pathExists(const std::string& path);

// The whole contents of a file; raises std::runtime_error when it cannot be read.
Bytes readFileBytes(const std::string& path);
std::string readFileString(const std::string& path);
// The whole contents, or what could be read (nothing for a missing file):
// for logs of programs that may not have written them yet.
std::string readTextIfAny(const std::string& path);

}  // namespace tamo::testing
