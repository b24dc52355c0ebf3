/*
 * Wires the agent's type map, path translator and demultiplexer into the shared task engine.
 */
#include "TamoTool/TAServerTaskHost.h"

#include "TamoTool/TAServerMessageDemultiplexer.h"
#include "TamoTool/TAServerMessageFactory.h"
#include "TamoTool/TAServerPathTranslator.h"
#include "tasks/TABaseTaskList.h"
#include "tasks/TATaskDescriptor.h"

TAServerTaskHost::TAServerTaskHost(TAGUICallout::Factory calloutFactory)
    : TATaskHost(Services{{}, std::make_shared<TAServerPathTranslator>(), std::move(calloutFactory)}) {
    // The numbering is set through a class-wide call, not on this host, so it has to happen before
    // the first descriptor is made.
    TATaskDescriptor::useAgentNumbering();
}

const TAMessageFactory& TAServerTaskHost::messageFactory() const { return TAServerMessageFactory::shared(); }

std::shared_ptr<TAMultiplexer> TAServerTaskHost::receiverForUnsolicitedChunk(const TAChunk&,
                                                                             TABaseTaskList& list) const {
    // Each unsolicited stream gets its own receiver, because a receiver gathers one message. The
    // chunk is ignored: routing waits until the message is complete.
    auto receiver = std::make_shared<TAServerMessageDemultiplexer>();
    receiver->setTaskList(list.weak_from_this());
    return receiver;
}
