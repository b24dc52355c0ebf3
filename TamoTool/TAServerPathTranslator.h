// The agent's translation between the client's path form ("/Name/rest"
// names volume Name) and local paths. Stateless; used from every thread.
// The shared transfer tasks and the search reach it as the process's
// default translator once that interface exists in the task core; until
// then the agent's own tasks call it directly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class TAServerPathTranslator {
public:
    // The process's translator, made on first use and never released.
    static TAServerPathTranslator& defaultTranslator();

    // Client path → local path; nothing for a path that names no item of
    // the client's tree (relative, a NUL byte, a ".." component).
    std::optional<std::string> translateRemotePath(std::string_view clientPath) const;
    // Local path → client path; nothing when the volumes folder has no entry
    // for the root, so no local path can be named to the client.
    std::optional<std::string> translateLocalPath(std::string_view localPath) const;
};
