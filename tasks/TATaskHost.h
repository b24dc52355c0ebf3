// What differs between the program a task list runs in: the application,
// with its windows, alerts and transfer queue, or the agent, which has none
// of them and speaks the other side of the protocol. The task engine asks
// its list's host instead of testing which program it is, and reaches the
// program's services through it: the path translation, the class of the
// transfers' prompts and the shell's services. A program builds its host
// once at start-up and hands it to its task lists; a test builds the one it
// needs. Nothing of this is process-wide, so two hosts never mix.
//
// Shared by the task lists and the tasks that ask it while they run (so it
// outlives a list that goes away under them). Immutable once made: any
// thread may ask.
#pragma once

#include <memory>

#include "protocol/TAChunk.h"
#include "protocol/TAMessageFactory.h"
#include "protocol/TAMultiplexer.h"
#include "tasks/TAGUICallout.h"
#include "tasks/TAPathTranslator.h"
#include "tasks/TAShellServices.h"

class TABaseTaskList;

class TATaskHost {
public:
    // What a program hands its host; empty members get the defaults below.
    struct Services {
        // The shell's services (null implementations for those left empty).
        TAShellServices shell;
        // Client paths to local ones and back (identity when empty).
        std::shared_ptr<const TAPathTranslator> pathTranslator;
        // Makes the callout of each prompt (the base class when empty).
        TAGUICallout::Factory calloutFactory;
    };

    explicit TATaskHost(Services services);
    virtual ~TATaskHost() = default;
    TATaskHost(const TATaskHost&) = delete;
    TATaskHost& operator=(const TATaskHost&) = delete;

    // ---- Services ----
    const TAPathTranslator& pathTranslator() const { return *pathTranslator_; }
    // A new callout for one prompt.
    std::shared_ptr<TAGUICallout> callout() const;
    TAErrorDisplay& errorDisplay() const { return *shell_.errorDisplay; }
    TANotificationManager& notificationManager() const { return *shell_.notificationManager; }
    TATasksWindowController& tasksWindow() const { return *shell_.tasksWindow; }
    TATaskIcons& taskIcons() const { return *shell_.taskIcons; }
    TAShortcutOpener& shortcutOpener() const { return *shell_.shortcutOpener; }
    const TAShellServices& shellServices() const { return shell_; }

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

private:
    const TAShellServices shell_;  // every member set
    const std::shared_ptr<const TAPathTranslator> pathTranslator_;
    const TAGUICallout::Factory calloutFactory_;
};

// The application's host: the client type map, a receive-message task for
// every unsolicited stream, and every part of the user interface.
class TAApplicationTaskHost final : public TATaskHost {
public:
    // Client paths are local paths here, so no translator is taken.
    explicit TAApplicationTaskHost(TAShellServices shell = {}, TAGUICallout::Factory calloutFactory = {});

    // The application's host with no shell (headless: null services), made
    // once: what a list given no host gets, and what a task with no list asks.
    static const std::shared_ptr<const TATaskHost>& headless();

    const TAMessageFactory& messageFactory() const override;
    std::shared_ptr<TAMultiplexer> receiverForUnsolicitedChunk(const TAChunk& chunk,
                                                               TABaseTaskList& list) const override;
    bool sendsCancelRequests() const override { return true; }
    bool hasUserInterface() const override { return true; }
    bool queuesTransfers() const override { return true; }
    bool measuresTransfers() const override { return true; }
};
