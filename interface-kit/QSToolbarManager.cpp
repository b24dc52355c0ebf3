/*
 * Turns property-list definitions into toolbar items and shows them in Qt window toolbars. A
 * manager reads a definition, builds its items and keeps them; a toolbar made from it holds a list
 * of identifiers and asks for one action per entry whenever that list is replaced. Spaces,
 * separators and standard items are renamed to shared identifiers on the way, and the toolbar
 * makes those itself instead of asking the manager. Ownership follows that split: the toolbar
 * deletes only actions parented to it, while the rest live and die with their items. Modes must be
 * set before the identifiers, because a fixed space takes its width from the icon size at the
 * moment it is made.
 */
#include "interface-kit/QSToolbarManager.h"

#include <algorithm>

#include <QFile>
#include <QMenu>
#include <QWidgetAction>
#include <QUuid>

#include "foundation/QSNotificationCenter.h"
#include "foundation/QSPropertyListSerialization.h"
#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalLogger.h"
#include "interface-kit/QSToolbarCustomizationDialog.h"
#include "interface-kit/QSWindowUpdateObserver.h"

namespace {

// Ties an item type to its standard identifier. The table below is read in both directions: type
// to identifier when a manager maps its lists, identifier to type when a toolbar makes the action.
struct StandardItem {
    int type;
    const char* identifier;
};
constexpr StandardItem kStandardItems[] = {
    {QSToolbarItemTypeFlexibleSpace, NSToolbarFlexibleSpaceItemIdentifier},
    {QSToolbarItemTypeSpace, NSToolbarSpaceItemIdentifier},
    {QSToolbarItemTypeSeparator, NSToolbarSeparatorItemIdentifier},
    {QSToolbarItemTypeColors, NSToolbarShowColorsItemIdentifier},
    {QSToolbarItemTypeFonts, NSToolbarShowFontsItemIdentifier},
    {QSToolbarItemTypePrint, NSToolbarPrintItemIdentifier},
    {QSToolbarItemTypeCustomizeToolbar, NSToolbarCustomizeToolbarItemIdentifier},
};

// Answers nullptr for a type outside the table, which tells the caller to keep the item's own
// identifier.
const char* standardIdentifierForType(int type) {
    for (const auto& s : kStandardItems)
        if (s.type == type) return s.identifier;
    return nullptr;
}

// Null or a value that is no array gives an empty list. Elements that are not strings are dropped,
// while order and duplicates are kept.
std::vector<std::string> stringsOf(const PlistValue* value) {
    std::vector<std::string> out;
    if (const PlistArray* a = value ? value->asArray() : nullptr)
        for (const PlistValue& v : *a)
            if (const std::string* s = v.asString()) out.push_back(*s);
    return out;
}

// One empty result stands for three failures: the file cannot be opened, its bytes do not parse,
// or the top level is no dictionary. QFile also accepts ":/" resource paths, so shipped
// definitions and files on disk both come through here.
std::optional<PlistValue> readDefinitionFile(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = file.readAll();
    auto value = readPropertyList(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.constData()), bytes.size()));
    if (!value || !value->isDictionary()) return std::nullopt;
    return value;
}

}  // namespace

// The resource initializer is a global name; it must be called from outside any namespace.
static void initToolbarResources() { Q_INIT_RESOURCE(toolbars); }

// ---- manager ----------------------------------------------------------------

PlistDictionary QSToolbarManager::defaultToolbarDefinition() {
    // Every call gives a different identifier, so a configuration saved under one is not found
    // through the next. Callers that need a lasting identifier replace it, as
    // managerForToolbarNamed does. The three keys are exactly those loadDictionary insists on.
    return {{"identifier", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString()},
            {"items", PlistDictionary{}},
            {"itemIdentifiers", PlistArray{}}};
}

std::unique_ptr<QSToolbarManager> QSToolbarManager::managerFromPlistFile(const std::string& path, QObject* target) {
    auto definition = readDefinitionFile(path);
    if (!definition) {
        VarendalLogger::sharedLogger().logWithLevel(
            0, "QSToolbarManager", 44,
            "Warning: unable to instantiate QSToolbarManager from toolbar definition file at path %@; invalid or "
            "nonexistent file.",
            path);
        return nullptr;
    }
    return managerWithDictionary(*definition, target);
}

std::unique_ptr<QSToolbarManager> QSToolbarManager::managerWithDictionary(const PlistValue& definition,
                                                                        QObject* target) {
    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<QSToolbarManager> manager(new QSToolbarManager(target));
    if (!manager->loadDictionary(&definition)) return nullptr;
    return manager;
}

std::string QSToolbarManager::pathForToolbarDefinition(const std::string& name) {
    // The resources must be registered before the first lookup below; the static local makes this
    // happen on the first call only.
    static const bool once = (initToolbarResources(), true);
    (void)once;
    // The name "Main" gives ":/toolbars/Main.qstoolbar".
    std::string path = ":/toolbars/" + name + ".qstoolbar";
    return QFile::exists(QString::fromStdString(path)) ? path : std::string();
}

std::unique_ptr<QSToolbarManager> QSToolbarManager::managerForToolbarNamed(
    const std::string& name, QObject* target, const std::optional<PlistDictionary>& extraProperties) {
    std::string path = pathForToolbarDefinition(name);
    std::optional<PlistValue> definition = path.empty() ? std::nullopt : readDefinitionFile(path);
    // The passed properties replace an entry the file may already have under this key as a whole;
    // the two dictionaries are not merged.
    if (definition && extraProperties)
        (*definition->asDictionary())["extraPropertiesToBePassedToToolbarItems"] = *extraProperties;
    std::unique_ptr<QSToolbarManager> manager;
    if (definition) manager = managerWithDictionary(*definition, target);
    // Reached both when no definition could be read and when loadDictionary refused the one that
    // was.
    if (!manager) {
        VLOG(0, "Warning: toolbar definition \"%@\" is missing or damaged; its toolbar stays empty.", name);
        // The name replaces the random UUID, so the configuration key stays the same from one
        // launch to the next.
        PlistDictionary empty = defaultToolbarDefinition();
        empty["identifier"] = name;
        manager = managerWithDictionary(PlistValue(std::move(empty)), target);
    }
    return manager;
}

QSToolbarManager::~QSToolbarManager() {
    // The items are destroyed with items_ after this body has run; by then none of them points
    // back to a manager that is being torn down.
    for (auto& [id, item] : items_) item->setToolbarManager(nullptr);
}

// The required keys are checked before anything is assigned, so a definition refused for its form
// leaves the manager as it was. An exception while the items are being built also ends in false.
bool QSToolbarManager::loadDictionary(const PlistValue* definition) {
    if (!definition) return false;
    try {
        const PlistValue* identifier = definition->objectForKey("identifier");
        const PlistValue* items = definition->objectForKey("items");
        const PlistValue* itemIdentifiers = definition->objectForKey("itemIdentifiers");
        if (!identifier || !identifier->asString() || !items || !items->isDictionary() || !itemIdentifiers ||
            !itemIdentifiers->isArray())
            return false;
        identifier_ = *identifier->asString();
        itemIdentifiers_ = stringsOf(itemIdentifiers);

        const PlistValue* extra = definition->objectForKey("extraPropertiesToBePassedToToolbarItems");
        const PlistDictionary* extraEntries = extra ? extra->asDictionary() : nullptr;
        std::map<std::string, std::unique_ptr<QSToolbarItem>> built;
        for (const std::string& id : itemIdentifiers_) {
            const PlistValue* properties = items->objectForKey(id);
            // Declared outside the block because properties points into it until the item has been
            // built.
            std::optional<PlistValue> merged;
            if (properties && extraEntries && properties->isDictionary()) {
                // Works on a copy, so the caller's definition stays unchanged. Extra entries win:
                // {label: "A", tag: 1} with the extra {tag: 5} becomes {label: "A", tag: 5}.
                merged = *properties;
                for (const auto& [key, value] : *extraEntries) (*merged->asDictionary())[key] = value;
                properties = &*merged;
            }
            auto item = QSToolbarItem::itemWithIdentifier(id, properties, target_);
            // An identifier without properties, or whose item fails to load, is skipped but stays
            // in itemIdentifiers_. Lookups for it then answer nullptr, so one bad item does not
            // cost the whole toolbar.
            if (!item) continue;
            item->setTarget(target_);
            item->setToolbarManager(this);
            // The key is the identifier the item itself reports; of two items reporting the same
            // one, the later replaces the earlier.
            std::string key = item->identifier();
            built[key] = std::move(item);
        }
        // On a second load this destroys the previous items, so pointers obtained from
        // itemWithIdentifier before it must not be kept.
        items_ = std::move(built);

        const PlistValue* defaults = definition->objectForKey("defaultItems");
        // Only a missing entry falls back to all items. An empty array is a valid choice and gives
        // an empty default set.
        defaultItems_ = defaults ? stringsOf(defaults) : itemIdentifiers_;
        const PlistValue* v;
        displayMode_ = (v = definition->objectForKey("displayMode")) ? int(v->longLongValue()) : 0;
        sizeMode_ = (v = definition->objectForKey("sizeMode")) ? int(v->longLongValue()) : 2;
        allowsUserCustomization_ = (v = definition->objectForKey("allowsUserCustomization")) ? v->boolValue() : true;
        autosavesConfiguration_ = (v = definition->objectForKey("autosavesConfiguration")) ? v->boolValue() : true;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The manager keeps ownership; the pointer is good until the next load or the manager's end.
QSToolbarItem* QSToolbarManager::itemWithIdentifier(const std::string& identifier) const {
    auto it = items_.find(identifier);
    return it == items_.end() ? nullptr : it->second.get();
}

void QSToolbarManager::updateItemWithIdentifier(const std::string& identifier) {
    if (QSToolbarItem* item = itemWithIdentifier(identifier)) item->update();
}

// The definition's modes go in first so that a saved configuration can override them. The restore
// reads the standard user defaults, since a toolbar this new has had no others set. Without
// autosaving, a saved configuration is not even looked up.
QSToolbar* QSToolbarManager::createToolbar(QWidget* parent) {
    auto* toolbar = new QSToolbar(this, parent);
    toolbar->setDisplayMode(displayMode_);
    toolbar->setSizeMode(sizeMode_);
    toolbar->setAllowsUserCustomization(allowsUserCustomization_);
    toolbar->setAutosavesConfiguration(autosavesConfiguration_);
    if (!autosavesConfiguration_ || !toolbar->restoreConfiguration())
        toolbar->setItemIdentifiers(toolbarDefaultItemIdentifiers());
    generatedToolbar_ = toolbar;
    return toolbar;
}

std::vector<std::string> QSToolbarManager::arrayByMappingIdentifiersToNSToolbarIdentifiers(
    const std::vector<std::string>& identifiers) const {
    // The result has the same length and order as the input. An item "gap" of type 4 becomes
    // "NSToolbarFlexibleSpaceItem"; an identifier the manager has no item for passes through as it
    // is, including one that is already standard.
    std::vector<std::string> out = identifiers;
    for (std::string& id : out)
        if (QSToolbarItem* item = itemWithIdentifier(id))
            if (const char* standard = standardIdentifierForType(item->type())) id = standard;
    return out;
}

QAction* QSToolbarManager::itemForItemIdentifier(const std::string& identifier) {
    QSToolbarItem* item = itemWithIdentifier(identifier);
    return item ? item->toNSToolbarItem() : nullptr;
}

std::vector<std::string> QSToolbarManager::toolbarDefaultItemIdentifiers() const {
    return arrayByMappingIdentifiersToNSToolbarIdentifiers(defaultItems_);
}

std::vector<std::string> QSToolbarManager::toolbarAllowedItemIdentifiers() const {
    // Several spaces with identifiers of their own fall together once mapped. With "a" and "c"
    // both flexible spaces, {a, b, c} maps to {flexible, b, flexible} and is returned as
    // {flexible, b}. Duplicates of other identifiers are kept.
    std::vector<std::string> mapped = arrayByMappingIdentifiersToNSToolbarIdentifiers(itemIdentifiers_);
    std::vector<std::string> out;
    for (const std::string& id : mapped) {
        bool onceOnly = id == NSToolbarFlexibleSpaceItemIdentifier || id == NSToolbarSpaceItemIdentifier ||
                        id == NSToolbarSeparatorItemIdentifier;
        if (onceOnly && std::find(out.begin(), out.end(), id) != out.end()) continue;
        out.push_back(id);
    }
    return out;
}

// ---- window toolbar -----------------------------------------------------------

QSToolbar::QSToolbar(QSToolbarManager* manager, QWidget* parent)
    : QToolBar(parent), manager_(manager), identifier_(manager ? manager->identifier() : std::string()) {
    // QMainWindow recognises toolbars by object name when it saves and restores its state.
    setObjectName(QString::fromStdString(identifier_));
    setMovable(false);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // Read at each click, so a later setAllowsUserCustomization takes effect without
        // reconnecting.
        if (!allowsUserCustomization_) return;
        QMenu menu;
        menu.addAction(tr("Customize Toolbar..."), this, [this] { runCustomizationPalette(); });
        menu.exec(mapToGlobal(at));
    });
    new QSWindowUpdateObserver(this, [this] { validateVisibleItems(); });
}

void QSToolbar::validateVisibleItems() {
    for (const auto& [id, action] : shown_) {
        // The action is null once the item that owned it has been destroyed.
        if (!action) continue;
        // The toolbar's own standard items come before the manager's. Separators and spaces are
        // not kept in standard_, so they normally find no item and are passed over.
        auto standard = standard_.find(id);
        QSToolbarItem* item = standard != standard_.end() ? standard->second.get()
                              : manager_                  ? manager_->itemWithIdentifier(id)
                                                          : nullptr;
        if (item) item->validate();
    }
}

// Actions are detached here, before standard_ is destroyed along with the items this toolbar owns
// itself.
QSToolbar::~QSToolbar() {
    // The items' actions and views belong to the items, which outlive us.
    for (QAction* a : actions()) removeAction(a);
}

std::string QSToolbar::configurationKey(const std::string& identifier) {
    return "NSToolbar Configuration " + identifier;
}

// The pointer set by setUserDefaults is not owned and must outlive its use here.
QSUserDefaults& QSToolbar::defaults() const { return defaults_ ? *defaults_ : QSUserDefaults::standardUserDefaults(); }

// Neither setItemIdentifiers nor the mode setters save, so whoever changes the toolbar on the
// user's behalf calls this afterwards. The full identifier list is written, including entries that
// gave no action.
void QSToolbar::saveConfiguration() {
    if (!autosavesConfiguration_) return;
    PlistArray ids(itemIdentifiers_.begin(), itemIdentifiers_.end());
    defaults().setObject(PlistDictionary{{"TB Item Identifiers", std::move(ids)},
                                         {"TB Display Mode", displayMode_},
                                         {"TB Size Mode", sizeMode_}},
                         configurationKey(identifier_));
}

bool QSToolbar::restoreConfiguration() {
    auto saved = defaults().dictionaryForKey(configurationKey(identifier_));
    if (!saved) return false;
    auto ids = saved->find("TB Item Identifiers");
    // Checked before any setter runs, so a refused configuration changes nothing. A saved empty
    // array is accepted: the user's toolbar is then empty, and the defaults do not return.
    if (ids == saved->end() || !ids->second.isArray()) return false;
    // The modes are optional, and they precede the items because rebuilding sizes fixed spaces by
    // the current icon size.
    if (auto m = saved->find("TB Display Mode"); m != saved->end()) setDisplayMode(int(m->second.longLongValue()));
    if (auto m = saved->find("TB Size Mode"); m != saved->end()) setSizeMode(int(m->second.longLongValue()));
    setItemIdentifiers(stringsOf(&ids->second));
    return true;
}

void QSToolbar::setItemIdentifiers(std::vector<std::string> identifiers) {
    itemIdentifiers_ = std::move(identifiers);
    rebuild();
}

// The result has one of three owners: separators and spaces are new on each call and parented to
// the toolbar, standard items keep theirs in standard_, and all others belong to the manager's
// items. rebuild relies on the parent to tell the first kind from the rest.
QAction* QSToolbar::actionForIdentifier(const std::string& identifier) {
    int standardType = -1;
    for (const auto& s : kStandardItems)
        if (identifier == s.identifier) standardType = s.type;
    if (standardType == QSToolbarItemTypeSeparator) {
        auto* separator = new QAction(this);
        separator->setSeparator(true);
        return separator;
    }
    if (standardType == QSToolbarItemTypeFlexibleSpace || standardType == QSToolbarItemTypeSpace) {
        auto* spacer = new QWidget;
        if (standardType == QSToolbarItemTypeFlexibleSpace)
            spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        else
            spacer->setFixedWidth(iconSize().width());
        auto* action = new QWidgetAction(this);
        // The action takes ownership of the spacer, so deleting the action in rebuild also deletes
        // the widget.
        action->setDefaultWidget(spacer);
        return action;
    }
    if (standardType >= 0) {
        // Made on first use and kept across rebuilds. If making it fails, the empty entry stays
        // and the next call tries again.
        auto& item = standard_[identifier];
        if (!item) {
            PlistDictionary properties{{"type", standardType}};
            static const std::map<int, const char*> labels = {{QSToolbarItemTypeColors, "Colors"},
                                                              {QSToolbarItemTypeFonts, "Fonts"},
                                                              {QSToolbarItemTypePrint, "Print"},
                                                              {QSToolbarItemTypeCustomizeToolbar, "Customize"}};
            // at() throws for a type without a label. Spaces and separators have returned above,
            // which leaves the four types listed; a new standard item needs an entry here too.
            properties["label"] = tr(labels.at(standardType)).toStdString();
            if (standardType == QSToolbarItemTypeCustomizeToolbar) properties["action"] = "runCustomizationPalette";
            PlistValue value(std::move(properties));
            // The toolbar itself is the target, which is how the customize item's action reaches
            // the runCustomizationPalette slot.
            item = QSToolbarItem::itemWithIdentifier(identifier, &value, this);
        }
        return item ? item->toNSToolbarItem() : nullptr;
    }
    return manager_ ? manager_->itemForItemIdentifier(identifier) : nullptr;
}

void QSToolbar::rebuild() {
    for (auto& [id, action] : shown_) {
        if (!action) continue;  // its item is gone
        removeAction(action);
        // Only separators and spaces have the toolbar as parent. Deleting another action would
        // take it away from its item, which hands it out again on the next rebuild.
        if (action->parent() == this) delete action.data();
    }
    shown_.clear();
    for (const std::string& id : itemIdentifiers_) {
        QAction* action = actionForIdentifier(id);
        // Unknown identifiers leave no gap in the toolbar but remain in itemIdentifiers_.
        if (!action) continue;
        // A widget holds an action once, so an item that answers the same action for two entries
        // is shown once, although shown_ records both.
        addAction(action);
        shown_.emplace_back(id, action);
    }
}

QAction* QSToolbar::itemWithIdentifier(const std::string& identifier) const {
    for (const auto& [id, action] : shown_)
        if (id == identifier) return action;
    return nullptr;
}

// Entries can be null when an item was destroyed after the last rebuild.
std::vector<QAction*> QSToolbar::itemsWithIdentifier(const std::string& identifier) const {
    std::vector<QAction*> out;
    for (const auto& [id, action] : shown_)
        if (id == identifier) out.push_back(action);
    return out;
}

// Since displayMode_ starts at -1, the first call with a real mode counts as a change and is
// announced. Observers of the first notification still read the old mode from displayMode() and
// find the new one in the user info.
void QSToolbar::setDisplayMode(int mode) {
    bool changed = mode != displayMode_;
    if (changed)
        QSNotificationCenter::defaultCenter().postNotificationName(QSToolbarWillChangeDisplayModeNotification, this,
                                                                   {{QSToolbarNewDisplayModeKey, mode}});
    displayMode_ = mode;
    // Modes 0, 1 and any unknown number show the label under the icon.
    setToolButtonStyle(mode == 2   ? Qt::ToolButtonIconOnly
                       : mode == 3 ? Qt::ToolButtonTextOnly
                                   : Qt::ToolButtonTextUnderIcon);
    if (changed)
        QSNotificationCenter::defaultCenter().postNotificationName(QSToolbarDidChangeDisplayModeNotification, this);
}

void QSToolbar::setSizeMode(int mode) {
    bool changed = mode != sizeMode_;
    if (changed)
        QSNotificationCenter::defaultCenter().postNotificationName(QSToolbarWillChangeSizeModeNotification, this,
                                                                   {{QSToolbarNewSizeModeKey, mode}});
    sizeMode_ = mode;
    // Mode 2 gives 24-pixel icons, every other value 32. Spaces already shown keep their width
    // until the next rebuild.
    setIconSize(mode == 2 ? QSize(24, 24) : QSize(32, 32));
    if (changed)
        QSNotificationCenter::defaultCenter().postNotificationName(QSToolbarDidChangeSizeModeNotification, this);
}

// Serves both the context menu and the customize item. The sender is not used; the parameter gives
// the slot the form that actions are sent in.
void QSToolbar::runCustomizationPalette(QObject*) {
    if (!allowsUserCustomization_ || !manager_) return;
    auto* dialog = new QSToolbarCustomizationDialog(this);
    // open() returns at once, so the dialog has to delete itself when it is closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}
