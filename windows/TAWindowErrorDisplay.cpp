/*
 * Turns a failure report into an information sheet. displayError hands the work to the main
 * thread, where mtDisplayError builds the sheet, chooses its host window and shows it.
 */
#include "windows/TAWindowErrorDisplay.h"

#include "foundation/QSMainThread.h"
#include "interface-kit/QSDateText.h"
#include "interface-kit/QSSheet.h"

void TAWindowErrorDisplay::displayError(const std::string& heading, const std::string& details,
                                        const std::shared_ptr<TAWindow>& originatingWindow) {
    // Captured by value, since the caller's strings may be gone by the time this runs.
    QSMainThread::perform([heading, details, originatingWindow] { mtDisplayError(heading, details, originatingWindow); });
}

std::shared_ptr<QSSheet> TAWindowErrorDisplay::mtDisplayError(const std::string& heading, const std::string& details,
                                                              const std::shared_ptr<TAWindow>& originatingWindow) {
    auto sheet = QSSheet::infoSheet();
    // The text goes in as an argument, so a percent sign in it is not read as a format.
    sheet->setHeading("%@", heading);
    sheet->setBody("%@", details);
    sheet->setWindowMessage(QSDateStyle{QSDateStyle::Short, true}.format(std::chrono::system_clock::now()).toStdString());
    // A null window, or another kind of TAWindow, casts to null and leaves the sheet without a
    // host.
    auto* window = dynamic_cast<const TAQtWindow*>(originatingWindow.get());
    if (window && window->isVisible()) sheet->setHostWindow(window->widget());
    if (QWidget* dialog = sheet->window()) dialog->setWindowTitle(QObject::tr(kWindowTitle));
    sheet->showSheet();
    return sheet;
}
