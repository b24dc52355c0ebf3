// The agent's folder size (1386 answered by 1387): the summed size (data
// plus forks) of everything below a folder, walked on a thread of the
// request's own with one look per item; links are not followed and the
// folder itself is not counted. A cancel request ends the walk without a
// reply.
#pragma once

#include <memory>
#include <string>

#include "tasks/TATask.h"

class TAServerDirSizeTask : public TATask {
public:
    void messageReceived(const std::shared_ptr<TAMessage>& message) override;
    // The agent's process may read and search the folder.
    static bool verifyReadPermissionsForDirectory(const std::string& path);

private:
    void subthreadPerformDirSize(const std::string& path);
};
