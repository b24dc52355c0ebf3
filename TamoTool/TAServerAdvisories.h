// What a server task sends after it has changed the disk, so the
// application keeps its cached listings current: the added-item advisory
// (1383: client path and listing record) and the removed-item advisory
// (1382: client path). Both go out without a request identifier, outside
// every request. Callable from any thread the task runs on; the record is
// read on that thread.
#pragma once

#include <memory>
#include <string>

class TATask;
class TAFileItem;

namespace TAServerAdvisories {

// Reads the item at the local path (both reading passes, unique id 0) and
// sends the added advisory with it.
void adviseFileAddedAtPath(TATask& task, const std::string& localPath);
void adviseFileAddedAtPath(TATask& task, const std::string& localPath, const std::shared_ptr<TAFileItem>& item);
void adviseFileRemovedAtPath(TATask& task, const std::string& localPath);

}  // namespace TAServerAdvisories
