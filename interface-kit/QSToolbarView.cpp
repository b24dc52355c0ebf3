/*
 * Lays out and paints a toolbar inside another view. Setting a manager collects its items and
 * leads to layoutItems, which measures their views, has the pure function qsLayoutToolbarItems
 * work out positions, and then places the views or lists them in the chevron's menu. Each resize
 * runs that whole pass again from the items' own sizes, so no earlier layout has to be undone. The
 * item pointers belong to the manager, so they are dropped whenever the manager is replaced.
 */
#include "interface-kit/QSToolbarView.h"

#include <cmath>

#include <QEvent>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>

#include "interface-kit/QSImageAdditions.h"
#include "interface-kit/QSToolbarManager.h"
#include "interface-kit/QSWindowUpdateObserver.h"

QSToolbarLayout qsLayoutToolbarItems(const std::vector<QSToolbarLayoutItem>& items, double barWidth) {
    QSToolbarLayout out;
    // Starts one gap below zero because the loop adds a gap after each item, while n items have
    // only n - 1 gaps between them. Widths 50 and 70 give -8 + 58 + 78 = 128, which is 50 + 8 +
    // 70.
    double needed = -kQSToolbarItemGap;
    for (const auto& item : items) needed += item.width + kQSToolbarItemGap;
    if (items.empty()) needed = 0;

    std::vector<double> widths;
    for (const auto& item : items) widths.push_back(item.width);
    std::size_t shown = items.size();

    // When the items fill the bar exactly, neither branch runs and they keep their measured widths
    // without a chevron.
    if (needed < barWidth) {
        // Only whole units are shared out; a fraction of the bar's width stays empty at the right.
        auto spare = static_cast<long long>(std::trunc(barWidth - needed));
        std::vector<std::size_t> resizable;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].resizable) resizable.push_back(i);
        if (!resizable.empty()) {
            // Two resizable items of 50 and 70 in a bar of 233 leave 105 spare: the share is 52
            // and the remainder 1, so they become 103 and 122, which with the gap fill 233 again.
            long long share = spare / static_cast<long long>(resizable.size());
            long long remainder = spare % static_cast<long long>(resizable.size());
            for (std::size_t i : resizable) widths[i] += double(share);
            widths[resizable.front()] += double(remainder);
        }
    } else if (needed > barWidth) {
        out.showsChevron = true;
        out.chevronX = barWidth - kQSToolbarChevronSide;
        // Three items of 60 in a bar of 150 need 196. The limit is 150 - 24 - 2 = 124, so hiding
        // the third (128 left) is not enough and the second goes too (60 left): one is shown, two
        // are hidden. In a very narrow bar all of them may be hidden.
        double limit = barWidth - kQSToolbarChevronSide - kQSToolbarChevronMargin;
        // `needed` is where the last item shown ends: hide until it ends at
        // or before the limit, so no item runs under the chevron.
        while (shown > 0 && needed > limit) {
            --shown;
            needed -= widths[shown] + kQSToolbarItemGap;
        }
        out.hiddenCount = items.size() - shown;
    }

    double x = 0;
    for (std::size_t i = 0; i < shown; ++i) {
        out.x.push_back(x);
        out.width.push_back(widths[i]);
        x += widths[i] + kQSToolbarItemGap;
    }
    return out;
}

QSToolbarView::QSToolbarView(QSToolbarManager* manager, QWidget* parent) : QWidget(parent) {
    // Qt then does not erase the background before painting, so paintEvent has to cover the whole
    // exposed area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setToolbarManager(manager);
    new QSWindowUpdateObserver(this, [this] { validateItems(); });
}

QSToolbarView::~QSToolbarView() {
    // The views belong to their items, which may show them again elsewhere.
    for (QSToolbarItem* item : visibleItems_)
        if (QWidget* v = item->generatedViewIfAny(); v && v->parentWidget() == this) v->setParent(nullptr);
    delete extraItemsMenu_;
}

void QSToolbarView::setToolbarManager(QSToolbarManager* manager) {
    toolbarManager_ = manager;
    // Cleared here as well as in loadSavedConfiguration, which returns early without a manager or
    // items and would otherwise leave pointers to the previous manager's items.
    visibleItems_.clear();
    identifier_ = manager ? manager->identifier() : std::string();
    loadSavedConfiguration();
}

void QSToolbarView::loadSavedConfiguration() {
    if (!toolbarManager_ || toolbarManager_->items().empty()) return;
    defaultItems_ = toolbarManager_->defaultItems();
    // A manager that names no defaults shows all its items, in the order its container yields
    // them.
    if (defaultItems_.empty())
        for (const auto& [id, item] : toolbarManager_->items()) defaultItems_.push_back(id);
    visibleItems_.clear();
    // Identifiers without an item are skipped, so visibleItems_ can be shorter than defaultItems_
    // and their indexes need not match.
    for (const std::string& id : defaultItems_)
        if (QSToolbarItem* item = toolbarManager_->itemWithIdentifier(id)) visibleItems_.push_back(item);
    layoutItems();
}

QSToolbarMenuView* QSToolbarView::menuButton() {
    if (!menuButton_) {
        menuButton_ = new QSToolbarMenuView(this);
        menuButton_->setObjectName("QSToolbarViewChevron");
        menuButton_->setToolTip(tr("More items"));
        menuButton_->setAccessibleName(tr("More items"));
        menuButton_->resize(int(kQSToolbarChevronSide), int(kQSToolbarChevronSide));
        QImage chevron = qs_imageNamed("QSToolbarViewChevron");
        if (!chevron.isNull()) menuButton_->setImage(chevron.scaled(24, 24));
        menuButton_->hide();
    }
    return menuButton_;
}

void QSToolbarView::layoutItems() {
    // Everything starts hidden, the chevron included, and only what this pass places is shown
    // again. The search stops at direct children so that widgets inside an item's view keep their
    // own visibility.
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) child->hide();

    std::vector<QSToolbarLayoutItem> measured;
    for (QSToolbarItem* item : visibleItems_) {
        QWidget* v = item->view();
        // The previous pass may have stretched the view, so it goes back to its minimum before
        // measuring. Otherwise an item of 50 widened to 103 would count as 103 and could not
        // shrink with the bar.
        if (item->isResizable()) v->resize(qRound(item->minSize().width), qRound(item->minSize().height));
        measured.push_back({double(v->width()), item->isResizable()});
    }
    QSToolbarLayout layout = qsLayoutToolbarItems(measured, std::max(0.0, width() - kQSToolbarViewRightMargin));

    if (layout.showsChevron) {
        // The menu has no parent, so it is deleted by hand here and in the destructor. When a
        // later layout fits, the old menu stays behind the hidden chevron until the next overflow.
        delete extraItemsMenu_;
        extraItemsMenu_ = new QMenu(QStringLiteral("toolbar extra items menu"));
        // Listed in toolbar order, behind the items shown.
        for (std::size_t i = visibleItems_.size() - layout.hiddenCount; i < visibleItems_.size(); ++i)
            if (QAction* entry = visibleItems_[i]->menuFormRepresentation()) {
                // QMenu::addAction does not take ownership; the parent ties the entry's lifetime
                // to this menu.
                entry->setParent(extraItemsMenu_);
                extraItemsMenu_->addAction(entry);
            }
        QSToolbarMenuView* chevron = menuButton();
        chevron->setMenu(extraItemsMenu_);
        chevron->setGeometry(qsToQtRect({layout.chevronX, 0, kQSToolbarChevronSide, kQSToolbarChevronSide}, rect()));
        chevron->show();
    }
    // Without a chevron hiddenCount is 0, so every visible item is placed.
    placeItems(visibleItems_.size() - layout.hiddenCount, layout);
    update();
}

void QSToolbarView::placeItems(std::size_t count, const QSToolbarLayout& layout) {
    for (std::size_t i = 0; i < count; ++i) {
        QWidget* v = visibleItems_[i]->view();
        // Changing the parent hides a widget in Qt, so show() has to come after this.
        if (v->parentWidget() != this) v->setParent(this);
        v->setGeometry(qsToQtRect({layout.x[i], 0, layout.width[i], double(v->height())}, rect()));
        v->show();
    }
}

void QSToolbarView::validateItems() {
    for (QSToolbarItem* item : visibleItems_) item->validate();
}

void QSToolbarView::invalidate() {
    for (QSToolbarItem* item : visibleItems_) {
        // Must happen while visibleItems_ is still filled; setToolbarManager(nullptr) below
        // empties it.
        item->setTarget(nullptr);
        item->setAction("doNothing");
    }
    setToolbarManager(nullptr);
}

void QSToolbarView::resizeEvent(QResizeEvent*) { layoutItems(); }

void QSToolbarView::paintEvent(QPaintEvent* event) {
    QPainter(this).fillRect(event->rect(), palette().window());
}
