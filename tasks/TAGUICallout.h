// How a transfer puts a question to a person. Transfer tasks never show a
// window: they ask a callout, made fresh for each prompt by their task
// host (TATaskHost::callout), and the answer comes back as one operation
// of the callout protocol on the task.
//
// The base class is the agent's: it forwards each prompt to the application
// as a message on the task's request identifier (1480 colliding folders,
// 5110 conflicts); the application's answer (5100) comes back to the task,
// which turns its code into the same protocol operation
// (applyCalloutEvent). The application installs its own subclass at
// start-up, which applies a preset answer (applyPresetAnswer*) or shows a
// sheet or window.
//
// Threads: callouts are made on whatever thread reaches the prompt.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TAConflictDescriptor;
class TATask;
class TAWindow;

// Preset answers, kept as properties of a task's descriptor.
// A bool: true answers a colliding-folders prompt with a merge, unasked.
inline constexpr const char* TAResumeTransferPreauthorized = "TAResumeTransferPreauthorized";
// A std::uint32_t holding one of the codes below.
inline constexpr const char* TAConflictResolutionTypeKey = "TAConflictResolutionTypeKey";
// A std::uint64_t: the conflicts a preset skip left alone, for the exit text.
inline constexpr const char* TANumberOfSkippedConflictsKey = "numberOfConflictingItemsWhichWereSkipped";

enum TAConflictResolutionType : std::uint32_t {
    TAConflictResolutionTrash = 0x74727343,   // 'trsC'
    TAConflictResolutionSkip = 0x736B7043,    // 'skpC'
    TAConflictResolutionCancel = 0x63616E43,  // 'canC'
};

// The callout protocol: what a transfer task offers the callout that holds
// its prompt. The receive task answers it in place, the upload task by
// forwarding the answer to the agent.
class TAGUICalloutProtocol {
public:
    virtual ~TAGUICalloutProtocol() = default;
    virtual void calloutMergeTransfer() = 0;
    virtual void calloutSkipConflicts() = 0;
    virtual void calloutTrashConflicts() = 0;
    virtual void calloutCreateNewUploadDirectory() = 0;
    virtual void calloutAbort() = 0;
    virtual std::string calloutDestinationPath() const = 0;
    virtual std::shared_ptr<TAWindow> calloutOriginatingWindow() const = 0;
};

class TAGUICallout {
public:
    using Conflicts = std::vector<std::shared_ptr<TAConflictDescriptor>>;
    using Factory = std::function<std::shared_ptr<TAGUICallout>()>;

    virtual ~TAGUICallout() = default;

    // A factory of callouts of class T, for a task host.
    template <typename T>
    static Factory factoryOfClass() {
        return [] { return std::make_shared<T>(); };
    }

    const std::shared_ptr<TATask>& task() const { return task_; }
    void setTask(std::shared_ptr<TATask> task) { task_ = std::move(task); }

    // Top-level folders (local paths) that exist at the destination. Base:
    // sends SC_COLLIDING_FOLDERS_PROMPT_MSG through the task.
    virtual void promptForCollidingFolders(const std::vector<std::string>& paths, const std::shared_ptr<TATask>& task);
    // Conflicting items, each once. Base: sends
    // SC_PROMPT_FOR_CONFLICT_RESOLUTION_MSG through the task, and logs.
    virtual void promptForConflictResolution(const Conflicts& conflicts, const std::shared_ptr<TATask>& task);
    // Whether a download asks the sender for the total size. Base: false.
    virtual bool shouldRequestTransferSize() const { return false; }
    // Whether the prompt's task is a download (for the windows' wording).
    bool downloadMode() const;

    // ---- Shared by the callouts ----
    // The preset answer of the task's descriptor, applied to a
    // colliding-folders prompt: true when it answered (merge).
    static bool applyPresetAnswerForCollidingFolders(TATask& task, TAGUICalloutProtocol& answer);
    // The same for a conflict prompt: 'trsC' trashes, 'skpC' records the
    // number skipped and skips, 'canC' aborts; false for any other value or none.
    static bool applyPresetAnswerForConflicts(TATask& task, std::size_t conflictCount, TAGUICalloutProtocol& answer);
    // The answer code of CS_GUI_CALLOUT_EVENT_MSG as the protocol
    // operation; false, nothing done, for a code no answer has.
    static bool applyCalloutEvent(std::int32_t eventCode, TAGUICalloutProtocol& answer);

private:
    std::shared_ptr<TATask> task_;
};
