// What differs between the program a task list runs in: the application,
// with its windows, alerts and transfer queue, or the agent, which has none
// of them and speaks the other side of the protocol. The task engine asks
// its list's host instead of testing which program it is.
//
// Owned by its task list (shared with the tasks that ask it while they run,
// so it outlives a list that goes away under them). Immutable once made:
// any thread may ask.
#pragma once

#include <memory>

#include "protocol/TAChunk.h"
#include "protocol/TAMessageFactory.h"
#include "protocol/TAMultiplexer.h"

class TABaseTaskList;

class TATaskHost {
public:
    virtual ~TATaskHost() = default;

    // ---- Receiving ----
    // The type map the peer's messages decode with.
    virtual const TAMessageFactory& messageFactory() const = 0;
    // The receiver of a chunk that opens a stream nobody waits for (a
    // one-chunk message, or the first chunk of an unbound stream), made
    // for `list`; a task it makes is added to the list here. nullptr drops
    // the chunk. Its receiver also decides which task takes the message.
    virtual std::shared_ptr<TAMultiplexer> receiverForUnsolicitedChunk(const TAChunk& chunk,
                                                                       TABaseTaskList& list) const = 0;

    // ---- Tasks ----
    // Whether cancelling one of our requests asks the peer to cancel its
    // side (the agent only answers cancels, it never asks).
    virtual bool sendsCancelRequests() const = 0;
    // Whether someone watches the tasks: the transfers window and the
    // visible-task notice, failure alerts and badged icons, desktop notices
    // at the end, progress notices and the developers' self-check. Without
    // one a failure only goes to the log.
    virtual bool hasUserInterface() const = 0;

    // ---- Transfers ----
    // Whether transfers wait their turn in the connection's transfer queue;
    // without one a transfer moves data as soon as it is enqueued.
    virtual bool queuesTransfers() const = 0;
    // Whether transfers count their bytes and measure their throughput.
    virtual bool measuresTransfers() const = 0;
};

// The application's host: the client type map, a receive-message task for
// every unsolicited stream, and every part of the user interface.
class TAApplicationTaskHost final : public TATaskHost {
public:
    // The one a list gets when it is given none; also what a task with no
    // list asks.
    static const std::shared_ptr<const TATaskHost>& shared();

    const TAMessageFactory& messageFactory() const override;
    std::shared_ptr<TAMultiplexer> receiverForUnsolicitedChunk(const TAChunk& chunk,
                                                               TABaseTaskList& list) const override;
    bool sendsCancelRequests() const override { return true; }
    bool hasUserInterface() const override { return true; }
    bool queuesTransfers() const override { return true; }
    bool measuresTransfers() const override { return true; }
};
