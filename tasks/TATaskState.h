// The states every task passes through, as numbers the descriptors, the
// registry and the windows share.
#pragma once

#include <cstdint>

enum class TATaskState : std::int32_t {
    New = 0,
    Running = 1,
    Failed = 2,
    Cancelled = 3,
    Completed = 4,
    Paused = 5,
};
