// The application delegate: the end of the responder chain, where the
// menu commands that belong to no window are answered, and the quit
// request. It answers the commands whose parts exist; the others reach
// nobody, and their menu items stay disabled.
//
// Main thread only; made by main after the services object, which it uses.
#pragma once

#include <QObject>
#include <QString>

class TAApplicationServices;

inline constexpr const char* TADisplayPreferencesDidChangeNotification = "TADisplayPreferencesDidChangeNotification";

class TAAppDelegate : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kShowInvisibleFilesKey = "showInvisibleFiles";
    static constexpr int kTerminateNow = 1;
    static constexpr int kTerminateCancel = 0;

    explicit TAAppDelegate(TAApplicationServices& services, QObject* parent = nullptr);
    ~TAAppDelegate() override;

    // Quit now when no task must stop first; else what the quit dialog says.
    int applicationShouldTerminate();

    Q_INVOKABLE bool validateUserInterfaceItem(const QString& action, QObject* item);
    // Quits when applicationShouldTerminate allows it.
    Q_INVOKABLE void terminate(QObject* sender = nullptr);
    Q_INVOKABLE void doShowPreferences(QObject* sender = nullptr);
    Q_INVOKABLE void doToggleShowInvisibles(QObject* sender = nullptr);
    Q_INVOKABLE void doRevealDownloadsInFinder(QObject* sender = nullptr);
    Q_INVOKABLE void doBringConnectionNameToFrontFromSendersRepresentedObject(QObject* sender);

private:
    TAApplicationServices& services_;
    bool terminating_ = false;
};
