// The second generation of the alert: QSSheet's behaviour and layouts under
// the second generation's nib names, reporting to the second-generation
// window manager, which keeps it while its window is open (it holds no
// reference to itself), with two one-call helpers.
#pragma once

#include "foundation/QSError.h"
#include "interface-kit/QSSheet.h"
#include "interface-kit/VarendalWindowController.h"

class VarendalSheet : public QSSheet {
    Q_OBJECT
public:
    static constexpr const char* kPlainNib = "VarendalSheet";
    static constexpr const char* kProgressNib = "com.varendal-works.varendalsheet.progress";
    static constexpr const char* kStringEntryNib = "com.varendal-works.varendalsheet.stringentrysheet";

    explicit VarendalSheet(std::string nib = kPlainNib) : QSSheet(std::move(nib)) {}

    // An information sheet with these texts, taken literally, shown at once on the window.
    static std::shared_ptr<VarendalSheet> showInfoSheetWithHeading(const std::string& heading,
                                                                   const std::string& body, QWidget* window);
    // A caution sheet telling the error's description and failure reason, shown at once.
    static std::shared_ptr<VarendalSheet> showSheetForError(const QSError& error, QWidget* window);

protected:
    QSWindowRegistry& registry() const override { return VarendalWindowController::windowRegistry(); }
    bool keepsItselfAlive() const override { return false; }
};
