// The column configuration of a configurable table or outline: named column
// layouts (what columns, in what order, hidden or not, how wide) and the
// sort order, kept per table in the user defaults under "tableConfigurations"
// as a keyed archive. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/QSBytes.h"

class OrrowfellTableColumn;
class OrrowfellTableView;
class QSKeyedArchiver;
class QSKeyedUnarchiver;
struct PlistUID;

// Posted on the default notification centre after each recorded change; the
// object is the address of the configuration's tableIdentifier string.
inline constexpr const char* OrrowfellTableConfigurationDidChangeNotification =
    "OrrowfellTableConfigurationDidChangeNotification";

// One entry of a view's sort order, archived as the platform's sort descriptor.
struct QSSortDescriptor {
    std::string key;
    bool ascending = true;
    std::string selector = "compare:";
    friend bool operator==(const QSSortDescriptor&, const QSSortDescriptor&) = default;
};

class OrrowfellTableColumnDescriptor {
public:
    OrrowfellTableColumnDescriptor() = default;
    OrrowfellTableColumnDescriptor(std::string identifier, std::string title, bool hidden, float width)
        : identifier(std::move(identifier)), title(std::move(title)), hidden(hidden), width(width) {}

    // Raises TAInternalInconsistencyException for a column without identifier.
    static OrrowfellTableColumnDescriptor descriptorFromTableColumn(const OrrowfellTableColumn& column);
    std::shared_ptr<OrrowfellTableColumn> generateTableColumn() const;
    void applyAttributesToTableColumn(OrrowfellTableColumn& column) const;
    std::string description() const;

    PlistUID encode(QSKeyedArchiver& archiver) const;
    static OrrowfellTableColumnDescriptor decode(const QSKeyedUnarchiver& unarchiver, PlistUID ref);

    friend bool operator==(const OrrowfellTableColumnDescriptor&, const OrrowfellTableColumnDescriptor&) = default;

    std::string identifier;
    std::string title;
    bool hidden = false;
    float width = 0;
};

// Descriptors are held by value, so copying a layout copies them: two
// layouts never share a descriptor.
class OrrowfellTableColumnLayout {
public:
    OrrowfellTableColumnLayout() = default;
    OrrowfellTableColumnLayout(std::string name, std::vector<OrrowfellTableColumnDescriptor> descriptors)
        : name(std::move(name)), columnDescriptors(std::move(descriptors)) {}

    OrrowfellTableColumnDescriptor* columnDescriptorForIdentifier(const std::string& identifier);
    const OrrowfellTableColumnDescriptor* columnDescriptorForIdentifier(const std::string& identifier) const;
    // Takes the descriptor out at `from`, then inserts it at `to` of the
    // shortened list. Indexes outside the list change nothing.
    void moveColumnDescriptorAtIndex(std::size_t from, std::size_t to);
    void insertColumnDescriptor(const OrrowfellTableColumnDescriptor& descriptor, std::size_t index);
    std::string description() const;

    PlistUID encode(QSKeyedArchiver& archiver) const;
    static OrrowfellTableColumnLayout decode(const QSKeyedUnarchiver& unarchiver, PlistUID ref);

    friend bool operator==(const OrrowfellTableColumnLayout&, const OrrowfellTableColumnLayout&) = default;

    std::string name;
    std::vector<OrrowfellTableColumnDescriptor> columnDescriptors;
};

class OrrowfellTableConfiguration {
public:
    static constexpr const char* kDefaultsKey = "tableConfigurations";

    // "Current Settings" and "Default Settings", both empty; autosaving.
    OrrowfellTableConfiguration();
    // Layouts that describe the view's columns; unnamed columns are named
    // "com.orrowfell.OrrowfellTableConfiguration.identifier.<n>" first.
    explicit OrrowfellTableConfiguration(OrrowfellTableView& view);

    // The stored configuration, or null when there is none or it cannot be
    // read back (logged), so that the caller falls back on its own.
    static std::unique_ptr<OrrowfellTableConfiguration> fromUserDefaultsWithTableIdentifier(
        const std::string& identifier);
    Bytes archivedData() const;
    // Raises QSKeyedArchiveException on an archive that does not hold one.
    static std::unique_ptr<OrrowfellTableConfiguration> unarchive(const Bytes& data);

    OrrowfellTableColumnLayout& currentColumnLayout() { return current_; }
    const OrrowfellTableColumnLayout& currentColumnLayout() const { return current_; }
    const OrrowfellTableColumnLayout& defaultColumnLayout() const { return default_; }
    const std::vector<OrrowfellTableColumnLayout>& otherColumnLayouts() const { return others_; }
    // The other layouts, then the current, then the default one.
    std::vector<OrrowfellTableColumnLayout*> allColumnLayouts();
    void insertColumnDescriptorIntoLayoutsAtIndex(const OrrowfellTableColumnDescriptor& descriptor, std::size_t index);

    const std::vector<QSSortDescriptor>& sortDescriptors() const { return sortDescriptors_; }
    void setSortDescriptors(std::vector<QSSortDescriptor> descriptors);
    bool shouldAutoSave() const { return shouldAutoSave_; }
    void setShouldAutoSave(bool flag) { shouldAutoSave_ = flag; }
    const std::string& tableIdentifier() const { return tableIdentifier_; }
    void setTableIdentifier(std::string identifier) { tableIdentifier_ = std::move(identifier); }
    bool applicationOfConfigurationInProgress() const { return applying_; }

    // Writes the archive under the table identifier; nothing without one.
    void saveToUserDefaults() const;

    // What the view reports.
    void didHideTableColumn(const OrrowfellTableColumn& column);
    void willShowTableColumn() { applying_ = true; }
    void didShowTableColumn(const OrrowfellTableColumn& column);
    void willApplyConfiguration() { applying_ = true; }
    void didApplyConfiguration() { applying_ = false; }
    // Positions among the visible columns.
    void tableViewColumnDidMove(int oldColumn, int newColumn);
    void tableViewColumnDidResize(const OrrowfellTableColumn& column);

    // Test seam for layouts that nothing in the application creates.
    void addOtherColumnLayout(OrrowfellTableColumnLayout layout) { others_.push_back(std::move(layout)); }

private:
    void recordChange();

    OrrowfellTableColumnLayout current_{"Current Settings", {}};
    OrrowfellTableColumnLayout default_{"Default Settings", {}};
    std::vector<OrrowfellTableColumnLayout> others_;
    std::vector<QSSortDescriptor> sortDescriptors_;
    bool shouldAutoSave_ = true;
    bool applying_ = false;        // changes seen meanwhile come from the configuration itself
    std::string tableIdentifier_;  // set by the view; not archived
};
