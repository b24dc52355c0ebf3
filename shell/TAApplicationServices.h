// The application's services, built once by main and handed down to its
// windows: the task host (the core half: the shell's services, the path
// translation, the prompts' callout class), the window managers, the
// preferences window and its panes, and the connections' services. While
// it lives it is what the process-wide registries answer (the connection
// manager gives new connections its task host, window controllers report
// to its window manager); when it goes they are emptied again, so nothing
// stays half-installed. Tests build one with the parts they need.
//
// Made and used on the main thread; the task host may be asked from any thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "interface-kit/QSServiceBrowser.h"
#include "session/TAConnectionServices.h"
#include "shell/TANetServiceResolver.h"
#include "windows/OrrowfellPreferenceController.h"
#include "tasks/TATaskHost.h"

class FavoritesWindowController;
class TAAppDelegate;
class TADelegateShortcutOpener;
class TAFavorites;
class TATasksWindowService;
class TAWindowManager;
class VarendalWindowManager;

class TAApplicationServices {
public:
    struct Parts {
        // The shell's services; empty members are answered by null implementations.
        TAShellServices shell;
        // The class of the transfers' prompts (the base callout when empty).
        TAGUICallout::Factory calloutFactory;
        // Caches and windows the connections ask for (null ones when empty).
        std::shared_ptr<TAConnectionServices> connectionServices;
        // URLs and shortcuts that scripts and transfers open go to the
        // application delegate (in place of shell.shortcutOpener).
        bool delegateOpensShortcuts = false;
        // Prerelease builds keep the "Debug" preference pane.
        bool isPrereleaseVersion = false;
        // Bonjour browsing and resolving for the connect dialogs (Avahi when empty).
        std::function<std::unique_ptr<QSServiceBrowser>()> makeServiceBrowser;
        std::function<std::unique_ptr<TANetServiceResolver>()> makeNetServiceResolver;
    };

    // The application's own parts as far as they are built: failure alerts
    // as sheets, desktop notifications on the session bus, theme task icons.
    static Parts applicationParts();

    explicit TAApplicationServices(Parts parts);
    ~TAApplicationServices();
    TAApplicationServices(const TAApplicationServices&) = delete;
    TAApplicationServices& operator=(const TAApplicationServices&) = delete;

    // The application delegate, which tells the services of itself when it
    // is made and when it goes (nullptr while there is none).
    TAAppDelegate* applicationDelegate() const { return applicationDelegate_; }
    void setApplicationDelegate(TAAppDelegate* delegate);

    const std::shared_ptr<const TATaskHost>& taskHost() const { return taskHost_; }
    // Where script commands open URLs and shortcuts (nullptr when the parts gave none).
    const std::shared_ptr<TAShortcutOpener>& shortcutOpener() const { return shortcutOpener_; }
    // The transfers window's service of the parts (nullptr when they gave another, or none).
    TATasksWindowService* tasksWindowService() const;
    TAWindowManager& windowManager() const { return *windowManager_; }
    VarendalWindowManager& secondGenerationWindowManager() const { return *varendalWindowManager_; }
    bool isPrereleaseVersion() const { return isPrereleaseVersion_; }

    // A Bonjour browser and resolver for a connect dialog.
    std::unique_ptr<QSServiceBrowser> makeServiceBrowser() const;
    std::unique_ptr<TANetServiceResolver> makeNetServiceResolver() const;

    // The user's favourite connections, read from the defaults when the
    // services object is made.
    TAFavorites& favorites() const { return *favorites_; }
    // The same list, for holders that may outlive the services (the broker).
    const std::shared_ptr<TAFavorites>& sharedFavorites() const { return favorites_; }
    // The favourites window, made on first use and kept while the services live.
    std::shared_ptr<FavoritesWindowController> favoritesWindow();

    // The preferences window, made on first use with every pane added so far.
    OrrowfellPreferenceController& preferenceController();
    // A pane for the preferences window (any code: the updater adds its own).
    void addPreferencePane(OrrowfellPreferencePane pane);
    const std::vector<OrrowfellPreferencePane>& preferencePanes() const { return preferencePanes_; }

private:
    std::shared_ptr<TADelegateShortcutOpener> delegateOpener_;
    std::shared_ptr<TAShortcutOpener> shortcutOpener_;
    std::shared_ptr<const TATaskHost> taskHost_;
    std::unique_ptr<TAWindowManager> windowManager_;
    std::unique_ptr<VarendalWindowManager> varendalWindowManager_;
    std::shared_ptr<TAConnectionServices> connectionServices_;
    std::vector<OrrowfellPreferencePane> preferencePanes_;
    std::shared_ptr<TAFavorites> favorites_;
    std::shared_ptr<FavoritesWindowController> favoritesWindow_;
    std::function<std::unique_ptr<QSServiceBrowser>()> makeServiceBrowser_;
    std::function<std::unique_ptr<TANetServiceResolver>()> makeNetServiceResolver_;
    std::shared_ptr<OrrowfellPreferenceController> preferenceController_;
    bool isPrereleaseVersion_ = false;
    TAAppDelegate* applicationDelegate_ = nullptr;
};
