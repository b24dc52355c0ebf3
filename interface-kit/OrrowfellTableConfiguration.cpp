/*
 * Keeps the column order, widths, visibility and sort order of a table, and stores them as a keyed
 * archive in the user defaults under the table's identifier. A configuration holds a current
 * layout, a default layout and further ones, each an ordered list of column descriptors. The
 * table's move, resize, hide and show callbacks edit the current layout alone. Moves, resizes and
 * new sort descriptors then go through recordChange, which saves if auto-save is on and posts a
 * notification; while applying_ is set they are not recorded. Reading goes the other way, from the
 * defaults entry through unarchive to the decode functions.
 */
#include "interface-kit/OrrowfellTableConfiguration.h"

#include <algorithm>

#include "foundation/QSException.h"
#include "foundation/QSFormat.h"
#include "foundation/QSNotificationCenter.h"
#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalLogger.h"
#include "interface-kit/OrrowfellTableView.h"
#include "interface-kit/QSKeyedArchive.h"

namespace {

// In each of these lists the first name is the one the reading code asks for through front(), so
// archives already stored depend on these strings staying as they are.
const std::vector<std::string> kDescriptorClasses = {"OrrowfellTableColumnDescriptor", "NSObject"};
const std::vector<std::string> kLayoutClasses = {"OrrowfellTableColumnLayout", "NSObject"};
const std::vector<std::string> kConfigurationClasses = {"OrrowfellTableConfiguration", "NSObject"};
const std::vector<std::string> kSortDescriptorClasses = {"NSSortDescriptor", "NSObject"};

}  // namespace

// --- Descriptor ------------------------------------------------------------

OrrowfellTableColumnDescriptor OrrowfellTableColumnDescriptor::descriptorFromTableColumn(
    const OrrowfellTableColumn& column) {
    // The identifier is the key by which layouts find a column again, so a column without one is
    // refused. The configuration's constructor hands out identifiers before it calls this.
    if (column.identifier.empty())
        throw TAInternalInconsistencyException(
            "OrrowfellTableColumnDescriptor requires each table column have an identifier.");
    // A new descriptor always starts out visible, since no hidden state is taken from the column.
    return {column.identifier, column.title, false, static_cast<float>(column.width)};
}

// The hidden flag does not travel with the new column; whoever places it in a table has to look at
// the descriptor for that.
std::shared_ptr<OrrowfellTableColumn> OrrowfellTableColumnDescriptor::generateTableColumn() const {
    auto column = std::make_shared<OrrowfellTableColumn>(identifier, title, width);
    applyAttributesToTableColumn(*column);
    return column;
}

// Overwrites the column's identifier too, so the column is found under this descriptor's key
// afterwards. The hidden flag is left out here as well.
void OrrowfellTableColumnDescriptor::applyAttributesToTableColumn(OrrowfellTableColumn& column) const {
    column.identifier = identifier;
    column.title = title;
    column.width = width;
}

std::string OrrowfellTableColumnDescriptor::description() const {
    return qsFormat("<OrrowfellTableColumnDescriptor identifier=%s title=%s hidden=%s width=%g>", identifier, title,
                    hidden ? "YES" : "NO", static_cast<double>(width));
}

PlistUID OrrowfellTableColumnDescriptor::encode(QSKeyedArchiver& archiver) const {
    return archiver.encodeObject(kDescriptorClasses, {{"identifier", archiver.encodeString(identifier)},
                                                      {"title", archiver.encodeString(title)},
                                                      {"hidden", hidden},
                                                      {"width", static_cast<double>(width)}});
}

// Missing strings become empty instead of failing. The values are given by position, so their
// order has to follow the descriptor's fields: identifier, title, hidden, width.
OrrowfellTableColumnDescriptor OrrowfellTableColumnDescriptor::decode(const QSKeyedUnarchiver& in, PlistUID ref) {
    const auto& o = in.object(ref, kDescriptorClasses.front());
    return {in.string(o, "identifier").value_or(""), in.string(o, "title").value_or(""), in.boolean(o, "hidden"),
            static_cast<float>(in.real(o, "width"))};
}

// --- Layout ----------------------------------------------------------------

OrrowfellTableColumnDescriptor* OrrowfellTableColumnLayout::columnDescriptorForIdentifier(const std::string& id) {
    // The result points into the vector, so it must not be kept across an insert or a move, which
    // may shift or reallocate the elements.
    for (auto& d : columnDescriptors)
        if (d.identifier == id) return &d;
    return nullptr;
}

const OrrowfellTableColumnDescriptor* OrrowfellTableColumnLayout::columnDescriptorForIdentifier(
    const std::string& id) const {
    // Casting away const is harmless here because the other overload only searches and changes
    // nothing.
    return const_cast<OrrowfellTableColumnLayout*>(this)->columnDescriptorForIdentifier(id);
}

// The target index counts in the list after the element has been taken out. With A, B, C, moving 0
// to 2 leaves B, C and then inserts at 2, giving B, C, A. An index outside the list makes the call
// do nothing.
void OrrowfellTableColumnLayout::moveColumnDescriptorAtIndex(std::size_t from, std::size_t to) {
    if (from >= columnDescriptors.size() || to >= columnDescriptors.size()) return;
    auto moved = columnDescriptors[from];
    columnDescriptors.erase(columnDescriptors.begin() + static_cast<std::ptrdiff_t>(from));
    columnDescriptors.insert(columnDescriptors.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
}

void OrrowfellTableColumnLayout::insertColumnDescriptor(const OrrowfellTableColumnDescriptor& descriptor,
                                                        std::size_t index) {
    // An index past the end appends: 5 in a list of three becomes 3.
    index = std::min(index, columnDescriptors.size());
    columnDescriptors.insert(columnDescriptors.begin() + static_cast<std::ptrdiff_t>(index), descriptor);
}

std::string OrrowfellTableColumnLayout::description() const {
    std::string out = "<OrrowfellTableColumnLayout name=" + name + " columnDescriptors=(";
    for (std::size_t i = 0; i < columnDescriptors.size(); ++i)
        out += (i ? ", " : "") + columnDescriptors[i].description();
    return out + ")>";
}

// The descriptors are encoded first because the array is built from their references; the array's
// order is the column order.
PlistUID OrrowfellTableColumnLayout::encode(QSKeyedArchiver& archiver) const {
    std::vector<PlistUID> members;
    for (const auto& d : columnDescriptors) members.push_back(d.encode(archiver));
    PlistUID list = archiver.encodeArray(members);
    return archiver.encodeObject(kLayoutClasses,
                                 {{"columnDescriptors", list}, {"name", archiver.encodeString(name)}});
}

// A layout stored without a column list comes back with its name and no columns.
OrrowfellTableColumnLayout OrrowfellTableColumnLayout::decode(const QSKeyedUnarchiver& in, PlistUID ref) {
    const auto& o = in.object(ref, kLayoutClasses.front());
    OrrowfellTableColumnLayout layout;
    layout.name = in.string(o, "name").value_or("");
    if (auto list = in.reference(o, "columnDescriptors")) {
        for (PlistUID ref : in.array(*list)) {
            auto d = OrrowfellTableColumnDescriptor::decode(in, ref);
            // A column is listed once; a damaged store's repeats are dropped.
            if (!layout.columnDescriptorForIdentifier(d.identifier)) layout.columnDescriptors.push_back(std::move(d));
        }
    }
    return layout;
}

// --- Configuration ---------------------------------------------------------

OrrowfellTableConfiguration::OrrowfellTableConfiguration() = default;

// Writes the generated identifiers into the view's own columns, not only into the descriptors, so
// that later callbacks from those columns find their descriptor.
OrrowfellTableConfiguration::OrrowfellTableConfiguration(OrrowfellTableView& view) {
    std::vector<OrrowfellTableColumnDescriptor> descriptors;
    int unnamed = 0;
    for (const auto& column : view.tableColumns()) {
        // Numbered in column order, so the same nib gets the same names on
        // every launch and its stored settings apply again.
        if (column->identifier.empty())
            column->identifier = "com.orrowfell.OrrowfellTableConfiguration.identifier." + std::to_string(++unnamed);
        descriptors.push_back(OrrowfellTableColumnDescriptor::descriptorFromTableColumn(*column));
    }
    // Two separate copies: moving, resizing or hiding a column changes the current one, while the
    // default keeps what the view had at construction.
    current_.columnDescriptors = descriptors;
    default_.columnDescriptors = descriptors;
}

// The pointers lead into this object's own members, so use them at once and do not keep them while
// layouts are added or removed.
std::vector<OrrowfellTableColumnLayout*> OrrowfellTableConfiguration::allColumnLayouts() {
    std::vector<OrrowfellTableColumnLayout*> all;
    for (auto& l : others_) all.push_back(&l);
    all.push_back(&current_);
    all.push_back(&default_);
    return all;
}

// The index is clamped for each layout separately, so a shorter layout gets the column at its end.
// Nothing is saved or posted here, and a descriptor already present is not looked for.
void OrrowfellTableConfiguration::insertColumnDescriptorIntoLayoutsAtIndex(
    const OrrowfellTableColumnDescriptor& descriptor, std::size_t index) {
    for (auto* layout : allColumnLayouts()) layout->insertColumnDescriptor(descriptor, index);
}

void OrrowfellTableConfiguration::setSortDescriptors(std::vector<QSSortDescriptor> descriptors) {
    sortDescriptors_ = std::move(descriptors);
    // Unlike a move or resize, the new value is kept even while applying_ is set; only the saving
    // and the notification are left out.
    if (!applying_) recordChange();
}

Bytes OrrowfellTableConfiguration::archivedData() const {
    QSKeyedArchiver archiver;
    std::vector<PlistUID> others;
    for (const auto& l : others_) others.push_back(l.encode(archiver));
    std::vector<PlistUID> sorts;
    for (const auto& s : sortDescriptors_)
        sorts.push_back(archiver.encodeObject(kSortDescriptorClasses, {{"NSKey", archiver.encodeString(s.key)},
                                                                       {"NSAscending", s.ascending},
                                                                       {"NSSelector", archiver.encodeString(s.selector)}}));
    // These keys are the ones unarchive reads, so both have to change together. The table
    // identifier is not among them; it serves as the key of the defaults entry instead.
    PlistDictionary fields{{"currentColumnLayout", current_.encode(archiver)},
                           {"defaultColumnLayout", default_.encode(archiver)},
                           {"otherColumnLayouts", archiver.encodeArray(others)},
                           {"sortDescriptors", archiver.encodeArray(sorts, false)},
                           {"shouldAutoSave", shouldAutoSave_}};
    return archiver.finish(archiver.encodeObject(kConfigurationClasses, std::move(fields)));
}

std::unique_ptr<OrrowfellTableConfiguration> OrrowfellTableConfiguration::unarchive(const Bytes& data) {
    QSKeyedUnarchiver in(data);
    const auto& o = in.object(in.root(), kConfigurationClasses.front());
    auto configuration = std::make_unique<OrrowfellTableConfiguration>();
    // Each part is optional: a layout without a reference stays as the default constructor made
    // it, and missing lists stay empty.
    if (auto ref = in.reference(o, "currentColumnLayout")) configuration->current_ = OrrowfellTableColumnLayout::decode(in, *ref);
    if (auto ref = in.reference(o, "defaultColumnLayout")) configuration->default_ = OrrowfellTableColumnLayout::decode(in, *ref);
    if (auto ref = in.reference(o, "otherColumnLayouts"))
        for (PlistUID l : in.array(*ref)) configuration->others_.push_back(OrrowfellTableColumnLayout::decode(in, l));
    if (auto ref = in.reference(o, "sortDescriptors")) {
        for (PlistUID s : in.array(*ref)) {
            const auto& sort = in.object(s, kSortDescriptorClasses.front());
            configuration->sortDescriptors_.push_back(
                {in.string(sort, "NSKey").value_or(""), in.boolean(sort, "NSAscending"),
                 in.string(sort, "NSSelector").value_or("compare:")});
        }
    }
    configuration->shouldAutoSave_ = in.boolean(o, "shouldAutoSave");
    return configuration;
}

// Answers null when nothing is stored for the table as well as when the entry cannot be read, so
// callers need a fallback for both.
std::unique_ptr<OrrowfellTableConfiguration> OrrowfellTableConfiguration::fromUserDefaultsWithTableIdentifier(
    const std::string& identifier) {
    auto all = QSUserDefaults::standardUserDefaults().dictionaryForKey(kDefaultsKey);
    if (!all) return nullptr;
    auto it = all->find(identifier);
    if (it == all->end()) return nullptr;
    // A damaged entry must not keep the window from opening: the caller
    // uses the columns its nib defines instead.
    try {
        const Bytes* data = it->second.asData();
        if (!data) throw QSKeyedArchiveException("the entry is no data");
        return unarchive(*data);
    } catch (const TAException& e) {
        VLOG_ALWAYS("could not read the table configuration for %s: %s", identifier.c_str(), e.what());
        return nullptr;
    }
}

void OrrowfellTableConfiguration::saveToUserDefaults() const {
    // Without an identifier there is no key to store under, so saving is silently skipped.
    if (tableIdentifier_.empty()) return;
    Bytes data;
    try {
        data = archivedData();
    } catch (const TAException& e) {
        VLOG_DEBUG("could not archive table configuration for saving: %s", e.what());
        // Leaving before the defaults are touched keeps the entry saved last.
        return;
    }
    auto& defaults = QSUserDefaults::standardUserDefaults();
    // All tables share one dictionary under this key, so it is read, given this table's entry and
    // written back whole; writing only the new entry would drop the other tables' settings.
    PlistDictionary all = defaults.dictionaryForKey(kDefaultsKey).value_or(PlistDictionary{});
    all[tableIdentifier_] = std::move(data);
    defaults.setObject(all, kDefaultsKey);
}

// Saving comes first, so with auto-save on, the save has been attempted before observers hear of
// the change. The notification is posted even when auto-save is off, and carries the address of
// tableIdentifier_ as its object.
void OrrowfellTableConfiguration::recordChange() {
    if (shouldAutoSave_) saveToUserDefaults();
    QSNotificationCenter::defaultCenter().postNotificationName(OrrowfellTableConfigurationDidChangeNotification,
                                                               &tableIdentifier_);
}

// The descriptor keeps its place and width in the list and is only flagged. Nothing is saved or
// posted here.
void OrrowfellTableConfiguration::didHideTableColumn(const OrrowfellTableColumn& column) {
    if (auto* d = current_.columnDescriptorForIdentifier(column.identifier)) d->hidden = true;
}

void OrrowfellTableConfiguration::didShowTableColumn(const OrrowfellTableColumn& column) {
    if (auto* d = current_.columnDescriptorForIdentifier(column.identifier)) d->hidden = false;
    applying_ = false;
}

void OrrowfellTableConfiguration::tableViewColumnDidMove(int oldColumn, int newColumn) {
    if (applying_) return;
    VLOG_DEBUG("column %d moved to column %d", oldColumn, newColumn);
    // The view counts visible columns only; the layout also lists hidden
    // ones, so each visible position is mapped to its descriptor's place.
    auto& list = current_.columnDescriptors;
    // Finds the layout index of the given visible position, passing over hidden descriptors and
    // the one at skip. The list's size means not found, and passed as skip it leaves nothing out.
    auto layoutIndexOfVisible = [&list](int visible, std::size_t skip) -> std::size_t {
        int seen = 0;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i == skip || list[i].hidden) continue;
            if (seen++ == visible) return i;
        }
        return list.size();
    };
    std::size_t from = layoutIndexOfVisible(oldColumn, list.size());
    if (from >= list.size()) return;  // a column the layout does not list
    // The moved column is skipped because newColumn is its position after the move, counted among
    // the others. With A, hidden H, B, C and a move from 0 to 1, from is 0 and the search gives 3,
    // the place of C. That drops to 2 below, and the result is H, B, A, C.
    std::size_t to = layoutIndexOfVisible(newColumn, from);
    if (to == list.size()) {
        // After the last visible descriptor.
        to = 0;
        for (std::size_t i = 0; i < list.size(); ++i)
            if (i != from && !list[i].hidden) to = i + 1;
    }
    if (to > from) --to;  // an index into the shortened list
    current_.moveColumnDescriptorAtIndex(from, to);
    recordChange();
}

// A width change for a column the layout does not list alters nothing but is still recorded.
void OrrowfellTableConfiguration::tableViewColumnDidResize(const OrrowfellTableColumn& column) {
    if (applying_) return;
    if (auto* d = current_.columnDescriptorForIdentifier(column.identifier)) d->width = static_cast<float>(column.width);
    recordChange();
}
