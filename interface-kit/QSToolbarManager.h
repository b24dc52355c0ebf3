// Toolbars from toolbar definitions. A definition is a property list
// (".qstoolbar", shipped among the application's resources) holding:
//   "identifier" (string, required): the toolbar's identifier, under which
//       the user's configuration is kept;
//   "items" (dictionary, required): item identifier -> item properties;
//   "itemIdentifiers" (array, required): the items that exist, in palette
//       order; only these are built;
//   "defaultItems" (array; default "itemIdentifiers"): the default set;
//   "displayMode" (0 default, 1 icon and label, 2 icon only, 3 label only;
//       default 0), "sizeMode" (0 default, 1 regular, 2 small; default 2);
//   "allowsUserCustomization", "autosavesConfiguration" (default YES);
//   "extraPropertiesToBePassedToToolbarItems" (dictionary): entries laid
//       over every item's properties before it is built.
// Item properties: "type" (QSToolbarItemType), "label", "paletteLabel",
// "toolTip", "tag", "image", "runtimeImagePrefix", "action",
// "updateSelector", "maxSize" and "minSize" ("{w, h}"), "nibName".
// Numbers and booleans are read leniently (numbers, booleans, numeric texts).
//
// A manager builds one item per listed identifier and makes window toolbars
// (QSToolbar) or feeds the in-window toolbar (QSToolbarView). Spaces,
// separators and the colour, font, print and customize items stand in the
// identifier lists a window toolbar gets under their standard identifiers,
// and the toolbar makes those itself.
//
// Main thread only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QToolBar>

#include "foundation/PlistValue.h"
#include "interface-kit/QSToolbarItem.h"

class QSUserDefaults;

inline constexpr const char* NSToolbarFlexibleSpaceItemIdentifier = "NSToolbarFlexibleSpaceItem";
inline constexpr const char* NSToolbarSpaceItemIdentifier = "NSToolbarSpaceItem";
inline constexpr const char* NSToolbarSeparatorItemIdentifier = "NSToolbarSeparatorItem";
inline constexpr const char* NSToolbarShowColorsItemIdentifier = "NSToolbarShowColorsItem";
inline constexpr const char* NSToolbarShowFontsItemIdentifier = "NSToolbarShowFontsItem";
inline constexpr const char* NSToolbarPrintItemIdentifier = "NSToolbarPrintItem";
inline constexpr const char* NSToolbarCustomizeToolbarItemIdentifier = "NSToolbarCustomizeToolbarItem";

inline constexpr const char* QSToolbarWillChangeDisplayModeNotification = "QSToolbarWillChangeDisplayModeNotification";
inline constexpr const char* QSToolbarDidChangeDisplayModeNotification = "QSToolbarDidChangeDisplayModeNotification";
inline constexpr const char* QSToolbarNewDisplayModeKey = "QSToolbarNewDisplayModeKey";
inline constexpr const char* QSToolbarWillChangeSizeModeNotification = "QSToolbarWillChangeSizeModeNotification";
inline constexpr const char* QSToolbarDidChangeSizeModeNotification = "QSToolbarDidChangeSizeModeNotification";
inline constexpr const char* QSToolbarNewSizeModeKey = "QSToolbarNewSizeModeKey";

class QSToolbar;

class QSToolbarManager : public QObject {
    Q_OBJECT
public:
    // A starting point for a definition made in code: a fresh UUID as
    // identifier, no items.
    static PlistDictionary defaultToolbarDefinition();
    // The manager of the definition file; nullptr (logged) when the file
    // cannot be read as a dictionary, nullptr (silently) when it is no
    // valid definition.
    static std::unique_ptr<QSToolbarManager> managerFromPlistFile(const std::string& path, QObject* target);
    // nullptr when the definition lacks "identifier", "items" or "itemIdentifiers".
    static std::unique_ptr<QSToolbarManager> managerWithDictionary(const PlistValue& definition, QObject* target);

    // The path of the definition shipped under that name, or empty.
    static std::string pathForToolbarDefinition(const std::string& name);
    // The manager of the shipped definition `name`, with the extra
    // properties (when given) laid over every item. A missing, damaged or
    // invalid definition is logged and gives a manager without items, so
    // the owner shows an empty toolbar.
    static std::unique_ptr<QSToolbarManager> managerForToolbarNamed(
        const std::string& name, QObject* target, const std::optional<PlistDictionary>& extraProperties = {});

    ~QSToolbarManager() override;

    bool loadDictionary(const PlistValue* definition);

    QSToolbarItem* itemWithIdentifier(const std::string& identifier) const;
    void updateItemWithIdentifier(const std::string& identifier);
    // A new toolbar with the manager's identifier and settings, showing the
    // saved configuration when there is one, else the default items. The
    // caller (or the toolbar's parent) owns it.
    QSToolbar* createToolbar(QWidget* parent = nullptr);
    // Toolbar items are enabled one by one.
    void setEnabled(bool) {}
    // Identifiers of spaces, separators and standard items replaced by the
    // standard identifiers; all others kept.
    std::vector<std::string> arrayByMappingIdentifiersToNSToolbarIdentifiers(
        const std::vector<std::string>& identifiers) const;

    // What a window toolbar asks of its manager.
    QAction* itemForItemIdentifier(const std::string& identifier);
    std::vector<std::string> toolbarDefaultItemIdentifiers() const;
    // The mapped item identifiers, each of flexible space, space and
    // separator kept once only.
    std::vector<std::string> toolbarAllowedItemIdentifiers() const;

    QObject* target() const { return target_; }
    void setTarget(QObject* target) { target_ = target; }
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
    const std::map<std::string, std::unique_ptr<QSToolbarItem>>& items() const { return items_; }
    const std::vector<std::string>& itemIdentifiers() const { return itemIdentifiers_; }
    void setItemIdentifiers(std::vector<std::string> ids) { itemIdentifiers_ = std::move(ids); }
    const std::vector<std::string>& defaultItems() const { return defaultItems_; }
    void setDefaultItems(std::vector<std::string> ids) { defaultItems_ = std::move(ids); }
    int displayMode() const { return displayMode_; }
    void setDisplayMode(int mode) { displayMode_ = mode; }
    int sizeMode() const { return sizeMode_; }
    void setSizeMode(int mode) { sizeMode_ = mode; }
    bool allowsUserCustomization() const { return allowsUserCustomization_; }
    void setAllowsUserCustomization(bool flag) { allowsUserCustomization_ = flag; }
    bool autosavesConfiguration() const { return autosavesConfiguration_; }
    void setAutosavesConfiguration(bool flag) { autosavesConfiguration_ = flag; }
    QSToolbar* generatedToolbar() const { return generatedToolbar_; }

private:
    explicit QSToolbarManager(QObject* target) : target_(target) {}

    QPointer<QObject> target_;  // not owned
    std::string identifier_;
    std::map<std::string, std::unique_ptr<QSToolbarItem>> items_;
    std::vector<std::string> itemIdentifiers_;
    std::vector<std::string> defaultItems_;
    int displayMode_ = 0;
    int sizeMode_ = 2;
    bool allowsUserCustomization_ = true;
    bool autosavesConfiguration_ = true;
    QPointer<QSToolbar> generatedToolbar_;  // the last one made
};

// A window toolbar made by a manager. The user's configuration (items,
// display and size mode) is kept in the user defaults under
// "NSToolbar Configuration <identifier>" when the toolbar autosaves it.
class QSToolbar : public QToolBar {
    Q_OBJECT
public:
    QSToolbar(QSToolbarManager* manager, QWidget* parent = nullptr);
    ~QSToolbar() override;

    const std::string& identifier() const { return identifier_; }
    QSToolbarManager* manager() const { return manager_; }

    // Validates the items shown; runs whenever the toolbar's window updates.
    void validateVisibleItems();

    // The identifiers shown, in order, and a new set of them.
    const std::vector<std::string>& itemIdentifiers() const { return itemIdentifiers_; }
    void setItemIdentifiers(std::vector<std::string> identifiers);
    // The first action shown for that identifier, or all of them in order.
    QAction* itemWithIdentifier(const std::string& identifier) const;
    std::vector<QAction*> itemsWithIdentifier(const std::string& identifier) const;

    int displayMode() const { return displayMode_; }
    int sizeMode() const { return sizeMode_; }
    // A changed mode is announced on the default notification centre
    // before (with the new mode) and after the change.
    void setDisplayMode(int mode);
    void setSizeMode(int mode);
    bool allowsUserCustomization() const { return allowsUserCustomization_; }
    void setAllowsUserCustomization(bool flag) { allowsUserCustomization_ = flag; }
    bool autosavesConfiguration() const { return autosavesConfiguration_; }
    void setAutosavesConfiguration(bool flag) { autosavesConfiguration_ = flag; }

    // The defaults the configuration is kept in (the standard ones unless set).
    void setUserDefaults(QSUserDefaults* defaults) { defaults_ = defaults; }
    static std::string configurationKey(const std::string& identifier);
    void saveConfiguration();
    // Shows the saved configuration; false (nothing changed) when none is saved.
    bool restoreConfiguration();

public slots:
    // Opens the customization dialog (window-modal).
    void runCustomizationPalette(QObject* sender = nullptr);

private:
    void rebuild();
    QAction* actionForIdentifier(const std::string& identifier);
    QSUserDefaults& defaults() const;

    QPointer<QSToolbarManager> manager_;  // not owned
    std::string identifier_;
    std::vector<std::string> itemIdentifiers_;
    std::vector<std::pair<std::string, QPointer<QAction>>> shown_;  // identifier, action, in order
    std::map<std::string, std::unique_ptr<QSToolbarItem>> standard_;  // colours, fonts, print, customize
    int displayMode_ = -1;
    int sizeMode_ = -1;
    bool allowsUserCustomization_ = true;
    bool autosavesConfiguration_ = true;
    QSUserDefaults* defaults_ = nullptr;
};
