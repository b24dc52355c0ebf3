/*
 * Makes an information or caution sheet, fills in its texts, sets the host window and only then
 * shows it, returning the sheet to the caller.
 */
#include "interface-kit/VarendalSheet.h"

std::shared_ptr<VarendalSheet> VarendalSheet::showInfoSheetWithHeading(const std::string& heading,
                                                                       const std::string& body, QWidget* window) {
    auto s = infoSheet<VarendalSheet>();
    // Passed as an argument, so percent signs in the text are not read as formats.
    s->setHeading("%@", heading);
    s->setBody("%@", body);
    s->setHostWindow(window);
    s->showSheet();
    return s;
}

std::shared_ptr<VarendalSheet> VarendalSheet::showSheetForError(const QSError& error, QWidget* window) {
    auto s = cautionSheet<VarendalSheet>();
    s->setHeading("%@", error.localizedDescription());
    s->setBody("%@", error.localizedFailureReason().value_or(""));
    s->setHostWindow(window);
    s->showSheet();
    return s;
}
