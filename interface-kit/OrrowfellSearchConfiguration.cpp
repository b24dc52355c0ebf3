/*
 * Loads search property definitions from a property list, shares them through one replaceable
 * configuration, and runs the sheet in which the user picks one. The constructor parses the file
 * and keeps the definitions that OrrowfellSearchProperty::fromDictionary accepts. The sheet's
 * controller copies those properties when it is created, sorts pointers to the copies when its
 * window loads, and finds the chosen property by row number. OK, Cancel and a rejected dialog all
 * end in endSheet, which reports the result once. Favourites live in the user defaults, and a
 * change is announced by a notification.
 */
#include "interface-kit/OrrowfellSearchConfiguration.h"

#include <algorithm>
#include <typeinfo>

#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>

#include "foundation/QSNotificationCenter.h"
#include "foundation/QSPropertyListSerialization.h"
#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalLogger.h"

namespace {

// The one place that holds the shared configuration. It starts empty and is filled by the first
// sharedConfiguration call or by setSharedConfiguration.
std::shared_ptr<OrrowfellSearchConfiguration>& sharedSlot() {
    static std::shared_ptr<OrrowfellSearchConfiguration> shared;
    return shared;
}

// Null stands for a missing key as well as for a value that is no string, so callers need a single
// test. The string is borrowed, so it is copied before the dictionary goes away.
const std::string* stringFor(const PlistDictionary& d, const char* key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : it->second.asString();
}

std::optional<double> numberFor(const PlistDictionary& d, const char* key) {
    auto it = d.find(key);
    return it == d.end() ? std::nullopt : it->second.realValue();
}

// Entries that are not strings are skipped and the rest keep their order, so one bad entry
// shortens the list instead of spoiling it.
std::vector<std::string> stringsOf(const PlistArray& array) {
    std::vector<std::string> out;
    for (const auto& v : array)
        if (auto s = v.asString()) out.push_back(*s);
    return out;
}

}  // namespace

// The resource initializer is a global name; it must be called from outside any namespace.
static void initSearchResources() { Q_INIT_RESOURCE(search); }

std::optional<OrrowfellSearchProperty> OrrowfellSearchProperty::fromDictionary(const PlistDictionary& definition,
                                                                               const std::string& name) {
    OrrowfellSearchProperty p;
    p.name = name;
    auto keyPaths = definition.find("keyPaths");
    // A "keyPaths" array wins over "constant". If the array is there but holds no strings, the
    // constant is not tried and the definition is refused below.
    if (keyPaths != definition.end() && keyPaths->second.asArray()) {
        p.keyPaths = stringsOf(*keyPaths->second.asArray());
    } else if (auto constant = stringFor(definition, "constant")) {
        p.keyPaths = {*constant};
    }
    if (auto s = stringFor(definition, "humanReadableName")) p.humanReadableName = *s;
    if (auto s = stringFor(definition, "humanReadableDescription")) p.humanReadableDescription = *s;
    if (auto s = stringFor(definition, "type")) p.type = *s;
    if (auto s = stringFor(definition, "subcontrollerClassName")) p.subcontrollerClassName = *s;
    p.minimumValue = numberFor(definition, "minimumValue");
    p.maximumValue = numberFor(definition, "maximumValue");
    auto choices = definition.find("choices");
    if (choices != definition.end() && choices->second.asDictionary()) {
        // The dictionary maps the stored value to the title shown, the reverse of the argument
        // order of valueWithName. An entry "1" = "Yes" becomes a choice named "Yes" with the value
        // "1".
        for (const auto& [stored, shown] : *choices->second.asDictionary())
            if (auto title = shown.asString()) p.choices.push_back(OrrowfellNamedValue::valueWithName(*title, stored));
    }
    // A name and at least one key path are required; the other fields may be missing and then keep
    // their defaults.
    if (p.name.empty() || p.keyPaths.empty()) {
        VLOG_DEBUG("Warning: error occurred trying to turn this data into a OrrowfellSearchProperty: \n\n%@",
                   PlistValue(definition).description());
        return std::nullopt;
    }
    return p;
}

// A failed load throws nothing and leaves the configuration empty, so the lookups still work and
// find nothing. A file that cannot be opened is logged at debug level, while one that cannot be
// parsed is logged at every level.
OrrowfellSearchConfiguration::OrrowfellSearchConfiguration(const std::string& resourcePath) {
    // Resources linked in from a static library are not registered by themselves, so this has to
    // run before the ":/" path is opened.
    initSearchResources();
    QFile file(QString::fromStdString(resourcePath));
    if (!file.open(QIODevice::ReadOnly)) {
        VLOG_DEBUG("Unable to load OrrowfellSearchConfiguration: property list resource not found.");
        return;
    }
    QByteArray bytes = file.readAll();
    std::string error;
    auto plist = readPropertyList(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.constData()), bytes.size()), &error);
    // Points into plist, which therefore has to stay in scope while the dictionary is used.
    const PlistDictionary* top = plist ? plist->asDictionary() : nullptr;
    if (!top) {
        VLOG_ALWAYS("Unable to load OrrowfellSearchConfiguration: %s", error.c_str());
        return;
    }
    // The default names are read on their own and not checked against the definitions, so
    // searchPropertyNamed may give null for one of them.
    if (auto d = plist->objectForKey("defaultAvailableSearchPropertyNames"); d && d->asArray())
        defaultNames_ = stringsOf(*d->asArray());
    auto definitions = plist->objectForKey("searchPropertyDefinitions");
    if (!definitions || !definitions->asDictionary()) return;
    for (const auto& [name, definition] : *definitions->asDictionary()) {
        std::optional<OrrowfellSearchProperty> p;
        if (definition.asDictionary()) p = OrrowfellSearchProperty::fromDictionary(*definition.asDictionary(), name);
        // One bad definition costs only itself; the loop goes on with the next.
        if (!p) {
            VLOG_DEBUG("Warning: bogus data in search config file; cannot instantiate property: \n\n %@",
                       definition.description());
            continue;
        }
        // The name is recorded together with its property, so both members hold the same set of
        // names.
        allProperties_.emplace(name, std::move(*p));
        allNames_.push_back(name);
    }
}

OrrowfellSearchConfiguration& OrrowfellSearchConfiguration::sharedConfiguration() {
    auto& slot = sharedSlot();
    if (!slot) slot = std::make_shared<OrrowfellSearchConfiguration>();
    return *slot;
}

// Passing null empties the slot, and the next sharedConfiguration call loads the default file
// again. A reference handed out earlier dangles if the slot held the last owner of the old
// configuration.
void OrrowfellSearchConfiguration::setSharedConfiguration(std::shared_ptr<OrrowfellSearchConfiguration> c) {
    sharedSlot() = std::move(c);
}

// The pointers lead into the map and come in order of the internal name. They are valid as long as
// this configuration lives.
std::vector<const OrrowfellSearchProperty*> OrrowfellSearchConfiguration::allSearchProperties() const {
    std::vector<const OrrowfellSearchProperty*> out;
    for (const auto& [name, p] : allProperties_) out.push_back(&p);
    return out;
}

const OrrowfellSearchProperty* OrrowfellSearchConfiguration::searchPropertyNamed(const std::string& name) const {
    auto it = allProperties_.find(name);
    return it == allProperties_.end() ? nullptr : &it->second;
}

bool OrrowfellSearchConfiguration::shouldUseSpotlightCompatiblePredicates() const {
    // The virtual destructor makes typeid look at the object's real type, so a subclass gets false
    // without overriding anything.
    return typeid(*this) == typeid(OrrowfellSearchConfiguration);
}

std::vector<std::string> orrowfellFavoritePropertyNames() {
    auto stored = QSUserDefaults::standardUserDefaults().arrayForKey(kOrrowfellFavoritePropertiesKey);
    return stored ? stringsOf(*stored) : std::vector<std::string>{};
}

// The selection sheet.

OrrowfellSearchPropertySelectionWindowController::OrrowfellSearchPropertySelectionWindowController() {
    // Copies the properties, so replacing the shared configuration later does not disturb an open
    // sheet. The vector must not grow after this, because arranged_ will point into it.
    for (const auto* p : OrrowfellSearchConfiguration::sharedConfiguration().allSearchProperties())
        availableProperties_.push_back(*p);
}

QDialog* OrrowfellSearchPropertySelectionWindowController::dialog() { return qobject_cast<QDialog*>(window()); }

bool OrrowfellSearchPropertySelectionWindowController::addToFavorites() const {
    return addToFavoritesBox_ && addToFavoritesBox_->isChecked();
}

// Has no effect until windowDidLoad has found the check box; a value set before that is not
// remembered.
void OrrowfellSearchPropertySelectionWindowController::setAddToFavorites(bool add) {
    if (addToFavoritesBox_) addToFavoritesBox_->setChecked(add);
}

// Finds the widgets by name and wires them up. Each one may be absent: without a table the
// function stops early, with the buttons already connected.
void OrrowfellSearchPropertySelectionWindowController::windowDidLoad() {
    QWidget* w = window();
    propertiesTable_ = QSNib::outlet<QTreeWidget>(w, "propertiesTable");
    addToFavoritesBox_ = QSNib::outlet<QCheckBox>(w, "addToFavorites");
    okButton_ = QSNib::outlet<QPushButton>(w, "okButton");
    if (auto cancel = QSNib::outlet<QPushButton>(w, "cancelButton"))
        connect(cancel, &QPushButton::clicked, this, &OrrowfellSearchPropertySelectionWindowController::doCancel);
    if (okButton_) {
        connect(okButton_, &QPushButton::clicked, this, &OrrowfellSearchPropertySelectionWindowController::doOk);
        okButton_->setEnabled(false);
    }
    // Escape rejects a dialog without going through the Cancel button, so this signal has to end
    // the sheet as well.
    if (auto d = dialog()) connect(d, &QDialog::rejected, this, [this] { endSheet(0); });
    if (!propertiesTable_) return;

    for (const auto& p : availableProperties_) arranged_.push_back(&p);
    // A stable sort leaves properties with equal display names in the order of their internal
    // names.
    std::stable_sort(arranged_.begin(), arranged_.end(), [](const auto* a, const auto* b) {
        return QString::fromStdString(a->humanReadableName)
                   .compare(QString::fromStdString(b->humanReadableName), Qt::CaseInsensitive) < 0;
    });
    propertiesTable_->setRootIsDecorated(false);
    propertiesTable_->setHeaderLabels({"Name", "Description"});
    // The arrow merely shows the order made above. Sorting by the widget itself has to stay off,
    // since row i is taken to be arranged_[i].
    propertiesTable_->header()->setSortIndicatorShown(true);
    propertiesTable_->header()->setSortIndicator(0, Qt::AscendingOrder);
    // An item built with the tree as its parent appends itself and is owned by the tree, so
    // nothing needs to be kept here.
    for (const auto* p : arranged_)
        new QTreeWidgetItem(propertiesTable_, {QString::fromStdString(p->humanReadableName),
                                               QString::fromStdString(p->humanReadableDescription)});
    // The selection is cleared before the signals are connected, so the sheet opens with no row
    // chosen and OK still disabled.
    propertiesTable_->clearSelection();
    propertiesTable_->setCurrentItem(nullptr);
    propertiesTable_->scrollToTop();
    connect(propertiesTable_, &QTreeWidget::itemSelectionChanged, this,
            &OrrowfellSearchPropertySelectionWindowController::selectionChanged);
    connect(propertiesTable_, &QTreeWidget::itemDoubleClicked, this,
            &OrrowfellSearchPropertySelectionWindowController::doOk);
}

void OrrowfellSearchPropertySelectionWindowController::selectionChanged() {
    if (okButton_) okButton_->setEnabled(selectedProperty() != nullptr);
}

const OrrowfellSearchProperty* OrrowfellSearchPropertySelectionWindowController::selectedProperty() const {
    if (!propertiesTable_) return nullptr;
    // The row number is the link back to the property, and the size check keeps the index inside
    // arranged_.
    for (int i = 0; i < propertiesTable_->topLevelItemCount(); ++i)
        if (propertiesTable_->topLevelItem(i)->isSelected() && std::size_t(i) < arranged_.size()) return arranged_[i];
    return nullptr;
}

void OrrowfellSearchPropertySelectionWindowController::beginSheet(QWidget* host, std::function<void(int)> didEnd) {
    didEnd_ = std::move(didEnd);
    QDialog* d = dialog();
    if (!d) return;
    // The window flags are passed along because setParent without them would turn the dialog into
    // a child widget inside the host.
    if (host) d->setParent(host->window(), d->windowFlags() | Qt::Sheet);
    d->setWindowModality(Qt::WindowModal);
    // Returns at once instead of waiting for the user; the outcome arrives through didEnd.
    d->open();
}

void OrrowfellSearchPropertySelectionWindowController::doOk() {
    const OrrowfellSearchProperty* chosen = selectedProperty();
    // A double click lands here too; without a row there is nothing to hand back.
    if (!chosen) return;
    if (addToFavorites()) {
        auto favorites = orrowfellFavoritePropertyNames();
        // A favourite is stored once, and a new one goes to the end. Choosing one already in the
        // list changes nothing and posts nothing.
        if (std::find(favorites.begin(), favorites.end(), chosen->name) == favorites.end()) {
            favorites.push_back(chosen->name);
            PlistArray stored(favorites.begin(), favorites.end());
            // The defaults are written before the notification goes out, so an observer that reads
            // them again sees the new list.
            QSUserDefaults::standardUserDefaults().setObject(stored, kOrrowfellFavoritePropertiesKey);
            QSNotificationCenter::defaultCenter().postNotificationName(
                kOrrowfellFavoritePropertiesChangedNotification, nullptr,
                {{kOrrowfellFavoritePropertiesKeyInUserInfo, stored}});
        }
    }
    // Comes last, so the callback already finds the favourites updated.
    endSheet(1);
}

void OrrowfellSearchPropertySelectionWindowController::doCancel() { endSheet(0); }

void OrrowfellSearchPropertySelectionWindowController::endSheet(int returnCode) {
    if (ended_) return;
    // Set before anything else, because hiding or closing the dialog may lead back here through
    // the rejected signal. It is not reset, so a controller serves one sheet.
    ended_ = true;
    // This needs the controller to be owned by a shared_ptr.
    auto keep = shared_from_this();  // the callback may drop the last reference
    if (auto d = dialog()) d->hide();
    // The callback is moved into a local, so whatever it captured is released before the window
    // closes. It runs with the sheet already hidden, and close() still has a live object after it.
    if (auto didEnd = std::move(didEnd_)) didEnd(returnCode);
    close();
}
