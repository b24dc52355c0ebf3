// The small window that explains a partially transferred file or package
// the user opened: downloading the same item to the same place resumes it.
// Its represented object is the file's path, so the window is found again
// for the same path. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "windows/TAWindowController.h"

class TAStupidPartialFileWindowController : public TAWindowController {
    Q_OBJECT
public:
    static std::shared_ptr<TAStupidPartialFileWindowController> controllerWithPath(const std::string& path);
    explicit TAStupidPartialFileWindowController(std::string path);

    void adjustFrameForUserPreferences() override;
    Q_INVOKABLE void doClose(QObject* sender = nullptr);

protected:
    void windowDidLoad() override;

private:
    std::string path_;
};
