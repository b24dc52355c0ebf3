// A non-fatal notice with a text. It has no type id of its own and nothing
// in the system sends it; tasks still recognise it by isWarningMessage().
#pragma once

#include <optional>
#include <string>

#include "protocol/TAMessage.h"

class TAWarningMessage : public TAMessage {
public:
    bool isWarningMessage() const override { return true; }
    // The stored text, or a fixed text when none is stored.
    std::optional<std::string> warningString() const override;
    void setWarningString(std::optional<std::string> text) { warningString_ = std::move(text); }

private:
    std::optional<std::string> warningString_;
};
