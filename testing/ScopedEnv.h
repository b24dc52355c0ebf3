// Sets or unsets one environment variable for the life of the object and puts
// back what was there before (value or absence), however the test leaves the
// scope, a failed ASSERT included. Environment changes are process-wide:
// tests using this must not run threads that read the variable meanwhile.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace tamo::testing {

class ScopedEnv {
public:
    // `value` empty (std::nullopt) unsets the variable.
    ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) saved_ = old;
        set(value);
    }
    ~ScopedEnv() { set(saved_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const std::optional<std::string>& value) const {
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace tamo::testing
