// The translation between client paths (the form every path has on the
// wire) and the local paths of this process. The base class is the
// application's: a client path is its own local path. The agent's task host
// carries its subclass (TAServerPathTranslator), so the shared transfer
// tasks reach the agent's volumes through the same calls
// (TATaskHost::pathTranslator).
//
// Paths from the peer enter here: a translation answers nothing for a path
// that names no item the peer may reach (not absolute, a NUL byte, a ".."
// component, and in the agent a path outside every volume); the callers
// refuse such a path instead of acting on it.
//
// Threads: translators keep no state; any thread may use one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TAPathTranslator {
public:
    virtual ~TAPathTranslator() = default;

    // Client path → local path; nothing when the path is refused.
    virtual std::optional<std::string> translateRemotePath(std::string_view clientPath) const;
    // Local path → client path; nothing when it cannot be named to the peer.
    virtual std::optional<std::string> translateLocalPath(std::string_view localPath) const;

    // Element by element, in the same order.
    std::vector<std::optional<std::string>> translateRemotePaths(const std::vector<std::string>& paths) const;
    std::vector<std::optional<std::string>> translateLocalPaths(const std::vector<std::string>& paths) const;

    // True for an absolute path whose every component is a usable name (no
    // "", "." or ".." component, no NUL): the form a transfer accepts for
    // the items the peer names in its stream.
    static bool isCleanAbsolutePath(std::string_view path);
};
