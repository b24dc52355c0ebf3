// What window controllers tell the application's window manager: they
// register when created (the registry then owns them while their window is
// open), leave when their window closes, and ask how many windows of their
// class are open. The application installs its window manager; until it
// does, QSSimpleWindowRegistry only keeps controllers alive and counts them.
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

class QSWindowController;

class QSWindowRegistry {
public:
    virtual ~QSWindowRegistry() = default;
    // Keeps the controller (owning it) in the list of its class name.
    virtual void windowCreated(std::shared_ptr<QSWindowController> controller) = 0;
    // Drops it, keeping it alive until the end of the current event.
    virtual void windowClosing(QSWindowController* controller) = 0;
    // Registered controllers of exactly that class name.
    virtual int countWindowsOfClass(const std::string& className) const = 0;
    // Records the controller's persistence identifier and properties.
    virtual void savePersistenceInfoForWindowController(QSWindowController* controller) = 0;
};

class QSSimpleWindowRegistry : public QSWindowRegistry {
public:
    void windowCreated(std::shared_ptr<QSWindowController> controller) override;
    void windowClosing(QSWindowController* controller) override;
    int countWindowsOfClass(const std::string& className) const override;
    void savePersistenceInfoForWindowController(QSWindowController*) override {}

private:
    std::vector<std::shared_ptr<QSWindowController>> controllers_;
};

// Keeps the object alive until the current event has been handled.
void qsReleaseAtEndOfEvent(std::shared_ptr<void> object);
// Lets go of every object still waiting for its event to end. Run before the
// application object goes away (the kit does it when the event loop quits),
// as windows must be freed while it still exists.
void qsReleasePendingObjects();
