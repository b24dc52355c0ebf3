// A toolbar drawn inside a window's content, for a controller embedded in a
// larger window that cannot own the window's toolbar. It shows the default
// items of its manager from left to right with their own views, shares the
// spare width among the resizable items, and puts the items that do not fit
// into a menu behind a chevron at the right edge. It keeps no configuration.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "interface-kit/QSGeometry.h"

class QMenu;
class QSToolbarItem;
class QSToolbarManager;
class QSToolbarMenuView;

inline constexpr double kQSToolbarItemGap = 8;
inline constexpr double kQSToolbarChevronSide = 24;
inline constexpr double kQSToolbarChevronMargin = 2;  // kept free left of the chevron
// Kept free at the view's right edge, so the last item (or the chevron)
// does not touch the window's border.
inline constexpr double kQSToolbarViewRightMargin = 4;

// One item as the layout sees it: its view's width (the minimum width for a
// resizable item).
struct QSToolbarLayoutItem {
    double width = 0;
    bool resizable = false;
};

// Where the items go in a bar `barWidth` wide, in the kit's coordinates
// (x from the bar's left edge). Items that fit are shown in order; spare
// width goes to the resizable ones in equal whole shares, the first also
// taking the remainder (not limited by their maximum). When the items do not
// fit, the last ones are hidden behind the chevron until the last item shown
// ends at or before the limit left of the chevron.
struct QSToolbarLayout {
    std::vector<double> x;       // of the shown items, in order
    std::vector<double> width;   // of the shown items
    std::size_t hiddenCount = 0; // the last items, moved into the chevron's menu
    bool showsChevron = false;
    double chevronX = 0;
};
QSToolbarLayout qsLayoutToolbarItems(const std::vector<QSToolbarLayoutItem>& items, double barWidth);

class QSToolbarView : public QWidget {
    Q_OBJECT
public:
    explicit QSToolbarView(QSToolbarManager* manager, QWidget* parent = nullptr);
    ~QSToolbarView() override;

    // Shows the manager's default items (none for nullptr).
    void setToolbarManager(QSToolbarManager* manager);
    QSToolbarManager* toolbarManager() const { return toolbarManager_; }
    const std::string& identifier() const { return identifier_; }
    const std::vector<QSToolbarItem*>& visibleItems() const { return visibleItems_; }
    const std::vector<std::string>& defaultItems() const { return defaultItems_; }

    void loadSavedConfiguration();
    // The in-window toolbar keeps no configuration.
    void saveConfiguration() {}
    void layoutItems();
    // The chevron, made on first use; its menu lists the hidden items.
    QSToolbarMenuView* menuButton();
    // Runs whenever the window that holds the view updates.
    void validateItems();
    // Detaches the items from their target and lets go of the manager.
    void invalidate();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void placeItems(std::size_t count, const QSToolbarLayout& layout);

    QPointer<QSToolbarManager> toolbarManager_;  // not owned: the owning controller keeps it
    std::string identifier_;
    std::vector<std::string> defaultItems_;
    std::vector<QSToolbarItem*> visibleItems_;  // owned by the manager
    QSToolbarMenuView* menuButton_ = nullptr;   // our child
    QMenu* extraItemsMenu_ = nullptr;           // owned, rebuilt by each overflowing layout
};
