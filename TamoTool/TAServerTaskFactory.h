// The agent's table of requests that start work: request type → server
// task. A type without a row starts nothing; its message only reaches a
// task already registered under its request identifier. Each server task's
// issue adds its row here. Class functions only, no state; called on the
// reader thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "tasks/TABaseTaskList.h"

class TATask;

struct TAServerTaskFactoryEntry {
    std::int16_t type;
    const char* taskClassName;
    std::function<std::shared_ptr<TATask>(const std::shared_ptr<TABaseTaskList>&)> make;
};

class TAServerTaskFactory {
public:
    static const std::vector<TAServerTaskFactoryEntry>& table();

    // A new, unstarted task of the type's row bound to `list`; nothing for
    // a type without a row.
    static std::shared_ptr<TATask> createTaskForMessageType(std::int16_t type, TABaseTaskList& list);
};
