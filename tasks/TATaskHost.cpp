#include "tasks/TATaskHost.h"

#include "tasks/TABaseTaskList.h"
#include "tasks/TATaskFactory.h"

const std::shared_ptr<const TATaskHost>& TAApplicationTaskHost::shared() {
    static const std::shared_ptr<const TATaskHost> host = std::make_shared<TAApplicationTaskHost>();
    return host;
}

const TAMessageFactory& TAApplicationTaskHost::messageFactory() const { return TAClientMessageFactory::shared(); }

std::shared_ptr<TAMultiplexer> TAApplicationTaskHost::receiverForUnsolicitedChunk(const TAChunk& chunk,
                                                                                  TABaseTaskList& list) const {
    auto task = TATaskFactory::createTaskFromChunk(chunk, list.connection(), list.shared_from_this());
    if (task) list.addTask(task);
    return task;
}
