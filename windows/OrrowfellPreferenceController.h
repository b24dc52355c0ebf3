// The preferences window: one pane per record, chosen from a list beside
// it. Panes come from the application's records when it is made and from
// any code that adds one later (the updater adds its own); a pane's view is
// built when it is first chosen. The last pane chosen is remembered in the
// user defaults under kSelectedPaneKey + the suffix.
//
// The "Debug" pane is kept only in prerelease builds or while the user
// default "showDebugPreferences" is on. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QIcon>
#include <QString>

#include "interface-kit/QSWindowController.h"

class QListWidget;
class QStackedWidget;

struct OrrowfellPreferencePane {
    std::string identifier;
    QString label;
    QIcon icon;
    // Builds the pane's view (the window then owns it).
    std::function<QWidget*()> makeView;
};

class OrrowfellPreferenceController : public QSWindowController {
    Q_OBJECT
public:
    static constexpr const char* kDebugPaneIdentifier = "Debug";
    static constexpr const char* kSelectedPaneKey = "OrrowfellPreferenceSelectedPane";

    OrrowfellPreferenceController(std::vector<OrrowfellPreferencePane> clientRecords, std::string defaultKeySuffix,
                                  bool isPrereleaseVersion);

    // The records without the first "Debug" one, unless the build is a
    // prerelease or the user asked to see it.
    static std::vector<OrrowfellPreferencePane> filteredClientRecords(std::vector<OrrowfellPreferencePane> records,
                                                                      bool isPrereleaseVersion);

    // Adds a pane after the others (shown at once when the window is open).
    void addPane(OrrowfellPreferencePane pane);
    const std::vector<OrrowfellPreferencePane>& panes() const { return panes_; }
    // Shows the window on the remembered pane (else the first).
    Q_INVOKABLE void showPreferencesPanel(QObject* sender = nullptr);
    // Chooses a pane; false when none has that identifier.
    bool selectPaneWithIdentifier(const std::string& identifier);
    std::string selectedPaneIdentifier() const;

protected:
    void windowDidLoad() override;

private:
    void addPaneToWindow(const OrrowfellPreferencePane& pane);
    void fitListToItems();
    void showPaneAt(int row);
    std::string selectionKey() const { return kSelectedPaneKey + defaultKeySuffix_; }

    std::vector<OrrowfellPreferencePane> panes_;
    std::string defaultKeySuffix_;
    QListWidget* list_ = nullptr;      // in the window
    QStackedWidget* stack_ = nullptr;  // in the window
    std::vector<QWidget*> views_;      // per pane, built on first choice; owned by stack_
};
