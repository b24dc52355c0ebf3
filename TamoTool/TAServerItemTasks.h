// The agent's requests that change one item: set information (1390, of
// whose fields only a new name is applied), rename (1346, on a thread of
// its own) and new folder (1400). Each answers generic success or a
// failure text and sends the removed and added advisories of its change.
//
// Names come from the peer: a new name must be exactly one path component
// (not empty, ".", "..", no "/" or NUL), or the request is refused before
// anything touches the disk. Renames never replace an existing item.
#pragma once

#include <memory>

#include "tasks/TATask.h"

class TAServerSetInfoTask : public TATask {
public:
    void messageReceived(const std::shared_ptr<TAMessage>& message) override;
};

class TAServerRenameTask : public TATask {
public:
    void messageReceived(const std::shared_ptr<TAMessage>& message) override;

private:
    // Runs on the rename's own thread.
    void subthreadPerformRename(const std::shared_ptr<TAMessage>& message);
};

class TAServerCreateDirectoryTask : public TATask {
public:
    void messageReceived(const std::shared_ptr<TAMessage>& message) override;
};
