// The agent's one table of incoming messages, a row per type it reads:
// which class the type decodes as and, for a request that starts work, the
// server task it starts. TAServerMessageFactory answers the message half
// (the agent's type map), TAServerTaskFactory the task half. A type missing
// from the table is never understood: it decodes as TAUnknownMessage, starts
// no task and only reaches a task already registered under its request
// identifier. A row without a task reaches only such a task too. Each
// server task's issue fills its row's task. Made at compile time: class
// functions only, safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "protocol/TAMessageFactory.h"

class TABaseTaskList;
class TATask;

struct TAServerTableRow {
    TAMessageClass message;
    std::string_view taskClassName;  // empty: the message starts no task
    std::shared_ptr<TATask> (*makeTask)(const std::shared_ptr<TABaseTaskList>&) = nullptr;
};

class TAServerTaskFactory {
public:
    // The rows, in rising type order, as tests walk them.
    static std::span<const TAServerTableRow> table();

    // A new, unstarted task of the type's row bound to `list`; nothing for
    // a type whose row starts no task, or that has no row.
    static std::shared_ptr<TATask> createTaskForMessageType(std::int16_t type, TABaseTaskList& list);
    // Whether the type's row starts a task (the type is a request).
    static bool startsTask(std::int16_t type);
};
