// The agent's receive task, which receives an upload: what it adds to the
// shared task is how it tells the application about new items (an added
// advisory and a Finder update in a child process, for items directly in
// the destination only), how it trashes conflicts (its own permission
// checks first, then the removed advisories), and its partial-package
// template (the copy in its install folder). Runs on the reader thread.
#pragma once

#include "tasks/TAReceiveTransferTask.h"

class TAServerReceiveTransferTask : public TAReceiveTransferTask {
protected:
    void adviseFileAdded(const std::string& localPath) override;
    bool trashConflictingPaths(const std::vector<std::string>& localPaths) override;
    std::optional<std::string> checkCollidingTransfers() const override { return std::nullopt; }
    std::string completeText() const override { return "Complete."; }
};
