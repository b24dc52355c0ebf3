// The agent's host of the task engine: the agent's type map, a
// TAServerMessageDemultiplexer for every stream nobody waits for (it
// starts the server task of a request from TAServerTaskFactory's table),
// and none of the application's parts: no cancel requests of its own, no
// user interface, no transfer queue, no throughput. Its descriptors are
// numbered from 1. Its paths are translated to and from the agent's volumes
// (TAServerPathTranslator). Made once, by the connection, before any task
// exists.
#pragma once

#include "tasks/TATaskHost.h"

class TAServerTaskHost final : public TATaskHost {
public:
    // Prompts of the agent's transfers go to the application (the base
    // callout) unless a test hands another.
    explicit TAServerTaskHost(TAGUICallout::Factory calloutFactory = {});

    const TAMessageFactory& messageFactory() const override;
    std::shared_ptr<TAMultiplexer> receiverForUnsolicitedChunk(const TAChunk& chunk,
                                                               TABaseTaskList& list) const override;
    bool sendsCancelRequests() const override { return false; }
    bool hasUserInterface() const override { return false; }
    bool queuesTransfers() const override { return false; }
    bool measuresTransfers() const override { return false; }
};
