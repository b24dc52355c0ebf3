// The agent's translation between the client's path form ("/Name/rest"
// names volume Name) and local paths; the agent's task host carries it, so
// the shared transfer tasks, the advisories and the search go through it. Stateless; used from every thread.
#pragma once

#include "tasks/TAPathTranslator.h"

class TAServerPathTranslator : public TAPathTranslator {
public:

    // Client path → local path inside the volumes folder. Refused (nothing):
    // a path that names no item of the client's tree (relative, a NUL byte,
    // a ".." component) and one whose first component is no volume, i.e. a
    // path outside every volume. A volume itself is its link's target, so a
    // walk of it enters the volume instead of sending the link.
    std::optional<std::string> translateRemotePath(std::string_view clientPath) const override;
    // Local path → client path; nothing when the volumes folder has no entry
    // for the root, so no local path can be named to the client.
    std::optional<std::string> translateLocalPath(std::string_view localPath) const override;
};
