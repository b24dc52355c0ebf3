// The columns of one files view's table: which ones it shows, in the
// order and widths the user gave them (kept in the user defaults for every
// files view), the View Options menus that show and hide them, sorting by
// a click on a header, the font size and the date style fitted to the Date
// Modified column.
//
// Owned by its TAFilesViewController, which outlives it; the table and its
// model are the controller's. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QSize>

#include "foundation/PlistValue.h"
#include "interface-kit/QSDateText.h"

class QMenu;
class QWidget;
class TAFilesViewController;

class TAFilesViewColumns : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kFontSizeKey = "filesListFontSize";
    static constexpr const char* kAlternatingRowsKey = "useAlternatingRowColorsInFilesLists";
    static constexpr const char* kColumnSettingsKey = "fileBrowserColumnSettings";
    static constexpr const char* kVisibleColumnsKey = "RDPrefFileListVisibleColumns";
    static constexpr const char* kColumnWidthsKey = "RDPrefFileListColumnWidths";
    static constexpr const char* kDefaultColumnKey = "COLUMN_DEFAULT";
    static constexpr double kMinFontSize = 9;
    static constexpr double kMaxFontSize = 16;
    static constexpr int kMinRowHeight = 18;
    // The sample the date styles are fitted with.
    static constexpr const char* kSampleDate = "2005-09-25T12:55:00";

    // The view's table starts with the preferred columns, sorted by name.
    explicit TAFilesViewColumns(TAFilesViewController& view);

    static std::vector<std::string> defaultColumnIdentifiers();
    static std::vector<std::string> preferredColumnIdentifiers();
    // A new "View Options" menu (the caller owns it).
    static QMenu* generateViewOptionsMenu(QWidget* parent = nullptr);
    static PlistDictionary tableProperties();
    static double minWidthForColumnId(const std::string& identifier);
    static double maxWidthForColumnId(const std::string& identifier);
    static double defaultWidthForColumnId(const std::string& identifier);
    static bool sortsDescendingFirst(const std::string& identifier);

    const std::vector<std::string>& columns() const { return columns_; }
    void setColumns(std::vector<std::string> columns) { columns_ = std::move(columns); }
    const std::string& sortIdentifier() const { return sortIdentifier_; }
    bool sortedAscending() const { return sortedAscending_; }
    const QSDateStyle& dateStyle() const { return dateStyle_; }

    // Clicks on the table's header sort, resizes keep each column's limits,
    // and what the user changes is saved; its context menu is View Options.
    void followTableHeader();
    // The header menu, the model, the font and the sort indicators again.
    void setupTableView();
    // The saved width of each column, on a table given a new model.
    void applySavedColumnWidths();
    void saveTableStateToPrefs();
    // The View Options items act on this view; their check marks follow its columns.
    void connectViewOptionsMenu(QMenu* menu);
    void viewOptionsMenuItemChanged(QObject* sender);
    void setColumnVisibility(bool visible, const std::string& identifier);
    void resetViewOptionsToDefaults();

    // A click on the sort column turns its direction; another column sorts
    // in its first direction. The selection is kept.
    void sortDirectoryListing(const std::string& identifier);
    // Sorts by name again in the same direction (a refresh).
    void sortByName();
    void updateSortIndicators();

    void increaseFontSize();
    void decreaseFontSize();
    void displayPreferencesDidChange();
    void adjustDateFormatBasedOnDateColumnWidths();
    // The content size the table would need (the zoom of the files window).
    QSize optimalSize() const;

    // The Font and View Options items' state; nothing for other actions.
    std::optional<bool> validateUserInterfaceItem(const std::string& action, QObject* item) const;

private:
    void tableViewDidClickTableColumn(int section);
    void tableViewColumnDidResize(int section);

    TAFilesViewController& view_;
    std::vector<std::string> columns_;
    std::string sortIdentifier_;
    bool sortedAscending_ = true;
    QSDateStyle dateStyle_{QSDateStyle::Medium, false};
    bool tableViewSetupInProgress_ = false;
    QPointer<QMenu> headerMenu_;
};
