// The window side of Tessel on Qt: confirmations and notices as
// application-modal message boxes, the debug message as an information
// sheet on the active window, warnings through the warning window, file
// panels, the text measurement and the keyboard's modifiers.
#pragma once

#include <cstdint>

#include <Qt>

#include "foundation/Tessel.h"

class QSTesselInterface : public TesselInterface {
public:
    bool modalConfirm(const std::string& text) override;
    void modalInform(const std::string& text) override;
    void msg(const std::string& text) override;
    void warn(const std::string& text) override;
    std::optional<std::string> chooseFile(bool files, bool folders, const std::string& message) override;
    QSRect verticallyResizeRect(const QSRect& rect, const std::string& text) override;
    std::uint32_t currentKeyModifiers() override;
    std::string clipboardPlainText() override;

    // Qt's modifiers as the other platform's modifier bits: Control stands
    // for Command (as in the application's shortcuts), Alt for Option, Meta
    // for Control.
    static std::uint32_t carbonModifiers(Qt::KeyboardModifiers modifiers);
};
