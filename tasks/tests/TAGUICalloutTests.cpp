// The callouts: which class a prompt gets, the agent's base callout putting
// a prompt to the application as a message, the preset answers and the
// answer codes of CS_GUI_CALLOUT_EVENT_MSG.
#include <gtest/gtest.h>

#include "TaskWire.h"
#include "protocol/SC_PROMPT_FOR_CONFLICT_RESOLUTION_MSG.h"
#include "protocol/TAConflictDescriptor.h"
#include "protocol/TATransferMessages.h"
#include "tasks/TAGUICallout.h"

namespace {

// Records the answers as words in call order, so comparing one vector shows which answer came, how
// often, and that nothing else was called.
struct Answers : TAGUICalloutProtocol {
    std::vector<std::string> calls;
    void calloutMergeTransfer() override { calls.push_back("merge"); }
    void calloutSkipConflicts() override { calls.push_back("skip"); }
    void calloutTrashConflicts() override { calls.push_back("trash"); }
    void calloutCreateNewUploadDirectory() override { calls.push_back("new folder"); }
    void calloutAbort() override { calls.push_back("abort"); }
    std::string calloutDestinationPath() const override { return "/dest"; }
    std::shared_ptr<TAWindow> calloutOriginatingWindow() const override { return nullptr; }
};

// Differs from the base class in its type and in one reply, which is enough to tell the two apart.
class WindowCallout : public TAGUICallout {
public:
    bool shouldRequestTransferSize() const override { return true; }
};

TEST(TAGUICallout, TheHostsClassMakesEveryCallout) {
    auto base = TAApplicationTaskHost::headless()->callout();
    // typeid yields the dynamic class only when it is given an object of a polymorphic type.
    // Applied to the shared_ptr itself it would compare pointer types and hold for any callout.
    const TAGUICallout& baseCallout = *base;
    EXPECT_EQ(typeid(baseCallout), typeid(TAGUICallout)) << "the agent's case: nothing set";
    EXPECT_FALSE(base->shouldRequestTransferSize());
    TAApplicationTaskHost host({}, TAGUICallout::factoryOfClass<WindowCallout>());
    auto first = host.callout();
    const TAGUICallout& firstCallout = *first;
    EXPECT_EQ(typeid(firstCallout), typeid(WindowCallout));
    // `first` is still held while the second callout is made, so the two cannot share an address
    // by reuse of freed memory.
    EXPECT_NE(first, host.callout()) << "a fresh callout per prompt";
}

TEST(TAGUICallout, PresetAnswersApplyWithoutAsking) {
    auto list = wire::makeAgentList();
    struct Case {
        std::any conflictPreset;
        std::vector<std::string> calls;
        bool answered;
    };
    // Three known resolutions lead to one answer apiece. A value of the right type that matches
    // none of them, and an empty value, give false with no call made, which tells the caller that
    // the question is still open.
    const std::vector<Case> cases{
        {std::uint32_t{TAConflictResolutionTrash}, {"trash"}, true},
        {std::uint32_t{TAConflictResolutionSkip}, {"skip"}, true},
        {std::uint32_t{TAConflictResolutionCancel}, {"abort"}, true},
        {std::uint32_t{0x61626364}, {}, false},
        {std::any(), {}, false},
    };
    for (const auto& c : cases) {
        auto task = TATask::taskWithTaskList<TATask>(list);
        task->descriptor()->setProperty(c.conflictPreset, TAConflictResolutionTypeKey);
        Answers answers;
        // The 3 is the number of conflicts. It comes back as the skipped count after a skip, while
        // trash, cancel and the unanswered cases leave that property unset.
        EXPECT_EQ(TAGUICallout::applyPresetAnswerForConflicts(*task, 3, answers), c.answered);
        EXPECT_EQ(answers.calls, c.calls);
        const auto skipped = task->descriptor()->propertyForKey(TANumberOfSkippedConflictsKey);
        if (c.calls == std::vector<std::string>{"skip"}) {
            ASSERT_TRUE(skipped.has_value());
            // any_cast matches the exact type: a count stored as a plain int would throw here
            // instead of comparing equal to 3.
            EXPECT_EQ(std::any_cast<std::uint64_t>(skipped), 3u);
        } else {
            EXPECT_FALSE(skipped.has_value());
        }
    }
    // The same recorder serves both calls, so the single "merge" at the end also shows that the
    // call without a preset answered nothing.
    auto task = TATask::taskWithTaskList<TATask>(list);
    Answers answers;
    EXPECT_FALSE(TAGUICallout::applyPresetAnswerForCollidingFolders(*task, answers));
    task->descriptor()->setProperty(true, TAResumeTransferPreauthorized);
    EXPECT_TRUE(TAGUICallout::applyPresetAnswerForCollidingFolders(*task, answers));
    EXPECT_EQ(answers.calls, std::vector<std::string>{"merge"});
}

TEST(TAGUICallout, AnswerCodesBecomeProtocolOperations) {
    Answers answers;
    for (std::int32_t code : {1, 2, 3, 4}) EXPECT_TRUE(TAGUICallout::applyCalloutEvent(code, answers));
    // The values just outside 1 to 4 are refused by the return value, and the list below shows
    // that they reached no operation either.
    for (std::int32_t code : {0, 5, -1}) EXPECT_FALSE(TAGUICallout::applyCalloutEvent(code, answers));
    EXPECT_EQ(answers.calls, (std::vector<std::string>{"merge", "skip", "trash", "new folder"}));
}

TEST(TAGUICallout, BaseCalloutPutsTheConflictsToThePeerOnTheTasksRequest) {
    auto list = wire::makeAgentList();
    auto task = TATask::taskWithTaskList<TATask>(list);
    // Set by hand, as if a peer's request had opened the task. The prompt has to travel under this
    // identifier for the peer to match it to its own task.
    task->setRequestId(42);
    task->start();
    auto info = std::make_shared<TAFileInfo>();
    info->setNodeType(TANodeTypeMacFile);
    info->setFileName("x.txt");
    auto conflict = TAConflictDescriptor::descriptor();
    conflict->setLocalPath("/Users/me/x.txt");
    conflict->setLocalFileInfo(info);
    conflict->setRemotePath("/Data/x.txt");
    conflict->setRemoteFileInfo(info);
    conflict->setLocalPartial(true);
    std::make_shared<TAGUICallout>()->promptForConflictResolution({conflict}, task);

    // The prompt has only been queued on the list so far. Draining until no chunk is left collects
    // the message whole, even if it spans several chunks.
    Bytes wire;
    while (auto chunk = list->nextQueuedChunk(false)) wire.insert(wire.end(), chunk->begin(), chunk->end());
    TAByteBuffer buffer(wire);
    Bytes payload;
    std::int16_t type = 0;
    std::uint16_t rid = 0;
    while (auto chunk = TAChunk::withReadBuffer(buffer)) {
        // The type and the identifier are read only from chunks that carry them, so a continuation
        // chunk without these fields does not overwrite what an earlier one supplied.
        if (chunk->hasMessageType()) type = chunk->messageType();
        if (chunk->hasRequestId()) rid = chunk->requestId();
        payload.insert(payload.end(), chunk->payload().begin(), chunk->payload().end());
    }
    EXPECT_EQ(type, SC_PROMPT_FOR_CONFLICT_RESOLUTION_MSG::kType);
    EXPECT_EQ(rid, 42);
    SC_PROMPT_FOR_CONFLICT_RESOLUTION_MSG read;
    ASSERT_TRUE(read.deserialize(payload, type));
    ASSERT_EQ(read.conflicts().size(), 1u);
    EXPECT_EQ(read.conflicts()[0]->localPath(), "/Users/me/x.txt");
    EXPECT_EQ(read.conflicts()[0]->remotePath(), "/Data/x.txt");
    EXPECT_TRUE(read.conflicts()[0]->localPartial());
    EXPECT_FALSE(read.conflicts()[0]->localRuntimeIcon()) << "no icon source installed in the agent";
}

}  // namespace
