// The properties a metadata search can be made of. Each property names one
// or a few metadata attributes (a criterion ORs its comparisons over them),
// a display name and a value type that picks the criterion's editor. They
// are defined once, in the "OrrowfellSpotlightSearchConfiguration" property
// list that ships inside the program, and held by one shared configuration.
// The user may keep any property as a favourite (user defaults), chosen
// through the selection sheet.
//
// Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/PlistValue.h"
#include "interface-kit/OrrowfellNamedValue.h"
#include "interface-kit/QSWindowController.h"

#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QTreeWidget>

inline constexpr const char* kOrrowfellFavoritePropertiesKey = "com.orrowfell.spotlight.favorite.properties";
inline constexpr const char* kOrrowfellFavoritePropertiesChangedNotification =
    "com.orrowfell.spotlight.notification.favorite.properties.changed";
// The notification's user-info key for the new favourites (a PlistArray);
// its object is the favourites array as the sender left it.
inline constexpr const char* kOrrowfellFavoritePropertiesKeyInUserInfo = "favorites";

class OrrowfellSearchProperty {
public:
    static OrrowfellSearchProperty property() { return {}; }
    // Nil (after a logged warning) for a definition without name or key paths.
    static std::optional<OrrowfellSearchProperty> fromDictionary(const PlistDictionary& definition,
                                                                 const std::string& name);

    std::string name;
    std::vector<std::string> keyPaths;
    int compoundType = 0;
    std::string humanReadableName;
    std::string humanReadableDescription;
    std::string type;
    std::optional<double> minimumValue, maximumValue;
    std::vector<OrrowfellNamedValue> choices;
    std::string subcontrollerClassName;
    // An editor's entry, on the copies a criterion row hands out; nil when
    // the editor's values are its defaults or give no predicate.
    std::optional<PlistDictionary> userEntry;

    std::string description() const { return "<OrrowfellSearchProperty " + name + ">"; }
};

class OrrowfellSearchConfiguration {
public:
    static constexpr const char* kResourcePath = ":/search/OrrowfellSpotlightSearchConfiguration.plist";

    // Loads the property list at `resourcePath` (a Qt resource or a file).
    explicit OrrowfellSearchConfiguration(const std::string& resourcePath = kResourcePath);
    virtual ~OrrowfellSearchConfiguration() = default;

    static OrrowfellSearchConfiguration& sharedConfiguration();
    static void setSharedConfiguration(std::shared_ptr<OrrowfellSearchConfiguration> configuration);

    const std::vector<std::string>& defaultAvailableSearchPropertyNames() const { return defaultNames_; }
    const std::vector<std::string>& allSearchPropertyNames() const { return allNames_; }
    std::vector<const OrrowfellSearchProperty*> allSearchProperties() const;
    const OrrowfellSearchProperty* searchPropertyNamed(const std::string& name) const;
    // Yes for this class itself, no for any subclass.
    bool shouldUseSpotlightCompatiblePredicates() const;

private:
    std::vector<std::string> defaultNames_;
    std::vector<std::string> allNames_;
    std::map<std::string, OrrowfellSearchProperty> allProperties_;
};

// The favourite property names, in the order they were added.
std::vector<std::string> orrowfellFavoritePropertyNames();

// The "Other..." sheet: every property, sorted by display name, and a check
// box that keeps the chosen one as a favourite. OK stays disabled until a
// row is selected, so the sheet always hands back a property.
class OrrowfellSearchPropertySelectionWindowController : public QSWindowController {
    Q_OBJECT
public:
    OrrowfellSearchPropertySelectionWindowController();

    bool addToFavorites() const;
    void setAddToFavorites(bool add);
    const std::vector<OrrowfellSearchProperty>& availableProperties() const { return availableProperties_; }
    // The properties in the table's order (display name, without regard to case).
    const std::vector<const OrrowfellSearchProperty*>& arrangedProperties() const { return arranged_; }
    QTreeWidget* propertiesTable() const { return propertiesTable_; }
    QDialog* dialog();

    // The first selected property, or nothing.
    const OrrowfellSearchProperty* selectedProperty() const;

    // Shows the window as a sheet on `host` (window-modal); `didEnd` gets
    // the return code (1 OK, 0 Cancel) once.
    void beginSheet(QWidget* host, std::function<void(int returnCode)> didEnd);

public slots:
    void doOk();
    void doCancel();

protected:
    void windowDidLoad() override;

private:
    void endSheet(int returnCode);
    void selectionChanged();

    std::vector<OrrowfellSearchProperty> availableProperties_;
    std::vector<const OrrowfellSearchProperty*> arranged_;  // into availableProperties_
    QPointer<QTreeWidget> propertiesTable_;
    QPointer<QCheckBox> addToFavoritesBox_;
    QPointer<QPushButton> okButton_;
    std::function<void(int)> didEnd_;
    bool ended_ = false;
};
