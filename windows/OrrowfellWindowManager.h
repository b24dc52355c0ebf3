// The registry of open window controllers: every controller registers when
// it is made and leaves when its window closes, and the registry keeps it
// alive meanwhile. Windows are found again by class name, represented
// object and identifier; the application's windows are listed front to
// back (the order in which they were last activated); windows that ask to
// persist are saved in the user defaults and made again at launch.
//
// Controllers are made by class name through makers that their classes
// register (registerControllerClass), as restoring a window needs.
//
// Main thread only: every operation touches windows or their controllers.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include "interface-kit/QSWindowRegistry.h"

class QSWindowController;

class OrrowfellWindowManager : public QObject, public QSWindowRegistry {
    Q_OBJECT
public:
    using Controllers = std::vector<std::shared_ptr<QSWindowController>>;
    using Maker = std::function<std::shared_ptr<QSWindowController>()>;

    static constexpr const char* kUnknownWindowTypeText =
        "OrrowfellWindowManager was asked to process an unknown window type in -windowClosing:. (error HJ5455)";
    static constexpr const char* kZOrderKey = "windowPersistenceZOrder";
    static constexpr const char* kPropertiesKey = "windowPersistenceProperties";

    OrrowfellWindowManager();
    ~OrrowfellWindowManager() override;

    // The manager the window controllers report to: the one the
    // application's services made, else a TAWindowManager made on first use.
    static OrrowfellWindowManager& sharedManager();
    // Replaces the shared manager by a new plain one (test set-ups only).
    static OrrowfellWindowManager& newSharedManager();
    // Makes this the manager the window controllers report to (nullptr: none).
    static void setSharedManager(OrrowfellWindowManager* manager);

    // Makers of controllers by class name (restoring windows; the
    // application's lookups that create).
    void registerControllerClass(const std::string& className, Maker maker);

    // ---- Registry ----
    void windowCreated(std::shared_ptr<QSWindowController> controller) override;
    void windowClosing(QSWindowController* controller) override;
    int countWindowsOfClass(const std::string& className) const override;
    Controllers windowControllersOfClassNamed(const std::string& className) const;
    // The first of the class whose represented object equals the object
    // (an invalid QVariant finds one that has none).
    std::shared_ptr<QSWindowController> windowControllerOfClassNamed(const std::string& className,
                                                                     const QVariant& withRepresentedObject) const;
    std::shared_ptr<QSWindowController> windowControllerWithIdentifier(const std::string& identifier) const;
    // Every registered controller, class by class.
    Controllers allWindowControllers() const;

    // ---- Front to back ----
    // The windows shown, front to back; then, when asked, the minimized
    // ones and the hidden ones. None twice.
    std::vector<QWidget*> windowsInZOrderIncludingMinimized(bool includingMinimized, bool andOtherOffscreen);
    void addWindowToZOrderArray(QWidget* window);

    // ---- Persistence ----
    std::string windowPersistenceZOrderKey() const;
    std::string windowPersistencePropertiesKey() const;
    void setPrefixForWindowPersistencePreferences(std::optional<std::string> prefix) { prefix_ = std::move(prefix); }
    void savePersistenceInfoForWindowController(QSWindowController* controller) override;
    void saveAllPersistentWindowsAndClose(bool close);
    void restorePersistentWindows();
    void removePersistenceInfoForWindowController(QSWindowController* controller);
    void removePersistenceInfoForAllWindows();

    std::string description() const;

protected:
    // Controllers of a class never seen: an error here, no error for the
    // second generation.
    virtual bool toleratesUnknownClassOnClosing() const { return false; }
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void privateSavePersistenceInfoForWindowControllers(const std::vector<QSWindowController*>& controllers,
                                                        bool close);
    std::string prefixed(const char* key) const;
    void noteActivated(QWidget* window);

    std::map<std::string, Controllers> windowLists_;
    std::vector<QWidget*> privateZOrderedWindowArray_;   // scratch list
    std::vector<QPointer<QWidget>> activationOrder_;     // most recently activated first
    std::map<std::string, Maker> makers_;
    std::optional<std::string> prefix_;
};
