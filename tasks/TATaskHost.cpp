/*
 * Supplies task lists with their program's services, filling gaps in the shell services and path
 * translation at construction so that the accessors can dereference without checks. The
 * application's host also has TATaskFactory turn an unsolicited chunk into a task and adds it to
 * the asking list.
 */
#include "tasks/TATaskHost.h"

#include "tasks/TABaseTaskList.h"
#include "tasks/TATaskFactory.h"

TATaskHost::TATaskHost(Services services)
    : shell_(services.shell.completed()),
      pathTranslator_(services.pathTranslator ? std::move(services.pathTranslator)
                                              : std::make_shared<const TAPathTranslator>()),
      calloutFactory_(std::move(services.calloutFactory)) {}

std::shared_ptr<TAGUICallout> TATaskHost::callout() const {
    if (calloutFactory_)
        if (auto made = calloutFactory_()) return made;
    // Reached without a factory and also when the factory returns null, so callers get a callout
    // either way.
    return std::make_shared<TAGUICallout>();
}

TAApplicationTaskHost::TAApplicationTaskHost(TAShellServices shell, TAGUICallout::Factory calloutFactory)
    : TATaskHost(Services{std::move(shell), nullptr, std::move(calloutFactory)}) {}

const std::shared_ptr<const TATaskHost>& TAApplicationTaskHost::headless() {
    static const std::shared_ptr<const TATaskHost> host = std::make_shared<TAApplicationTaskHost>();
    return host;
}

const TAMessageFactory& TAApplicationTaskHost::messageFactory() const { return TAClientMessageFactory::shared(); }

std::shared_ptr<TAMultiplexer> TAApplicationTaskHost::receiverForUnsolicitedChunk(const TAChunk& chunk,
                                                                                  TABaseTaskList& list) const {
    // shared_from_this() needs the list to be owned by a std::shared_ptr already.
    auto task = TATaskFactory::createTaskFromChunk(chunk, list.connection(), list.shared_from_this());
    if (task) list.addTask(task);
    return task;
}
