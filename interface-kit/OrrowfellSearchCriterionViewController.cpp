/*
 * Runs one row of a search: the pop-up of properties and the editor that belongs to the chosen
 * one. A pop-up choice, a property picked in the selection sheet or a call from outside leads to
 * selectSearchPropertyWithName, which swaps the editor; predicate() and searchProperty() then read
 * that editor afresh. searchProperty_ decides what is chosen and the pop-up is made to match it,
 * so a rebuild of the list must be followed by reselectCurrentProperty once a property is set. A
 * user entry goes straight to the editor, so select the property before setting the entry.
 */
#include "interface-kit/OrrowfellSearchCriterionViewController.h"

#include <QApplication>
#include <QComboBox>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "foundation/QSNotificationCenter.h"
#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalLogger.h"
#include "interface-kit/QSColoredView.h"
#include "interface-kit/QSSheet.h"

// The observer goes first, so no notification reaches a row being torn down; the editor's view
// leaves the row before the editor is destroyed.
OrrowfellSearchCriterionViewController::~OrrowfellSearchCriterionViewController() {
    QSNotificationCenter::defaultCenter().removeObserver(this);
    if (subcontroller_) subcontroller_->removeView();
    subcontroller_.reset();
}

// Null when there is no delegate or it is of another type; the add and remove buttons then do
// nothing.
OrrowfellSearchCriterionDelegate* OrrowfellSearchCriterionViewController::criterionDelegate() const {
    return dynamic_cast<OrrowfellSearchCriterionDelegate*>(delegate());
}

void OrrowfellSearchCriterionViewController::awakeFromNib() {
    QSViewController::awakeFromNib();
    popup_ = outlet<QComboBox>("metadataPropertyPopup");
    subviewEnclosure_ = outlet<QWidget>("subviewEnclosure");
    if (auto* add = outlet<QPushButton>("addCriterionButton"))
        connect(add, &QPushButton::clicked, this, &OrrowfellSearchCriterionViewController::doAddCriterion);
    if (auto* remove = outlet<QPushButton>("removeCriterionButton"))
        connect(remove, &QPushButton::clicked, this, &OrrowfellSearchCriterionViewController::doRemoveCriterion);
    // Qt emits activated for a choice by the user, not for setCurrentIndex, so selecting in code
    // does not come back through popupActivated.
    if (popup_)
        connect(popup_, &QComboBox::activated, this, &OrrowfellSearchCriterionViewController::popupActivated);
    setupSearchPropertyPopup();
    QSNotificationCenter::defaultCenter().addObserver(
        this, kOrrowfellFavoritePropertiesChangedNotification, nullptr, [this](const QSNotification&) {
            // Posted on the main thread by the selection sheet.
            setupSearchPropertyPopup();
            // The rebuild emptied the pop-up, and the current property may now have another index
            // or have left the favorites.
            reselectCurrentProperty();
        });
}

// Builds the list from scratch. With three defaults and two favorites, the defaults are items 0 to
// 2, a separator 3, the heading 4, the favorites 5 and 6, the clear command 7, the marked
// separator 8 and "Other..." 9. Items inserted for this row alone are lost, and the selection is
// left to the caller.
void OrrowfellSearchCriterionViewController::setupSearchPropertyPopup() {
    if (!popup_) return;
    QSignalBlocker block(popup_);
    popup_->clear();
    auto* model = qobject_cast<QStandardItemModel*>(popup_->model());
    auto& configuration = OrrowfellSearchConfiguration::sharedConfiguration();
    auto addProperty = [&](const std::string& name) {
        const OrrowfellSearchProperty* p = configuration.searchPropertyNamed(name);
        popup_->addItem(p ? QString::fromStdString(p->humanReadableName) : tr("Error: property not found"));
        int i = popup_->count() - 1;
        popup_->setItemData(i, QString::fromStdString(name), kRepresentedObjectRole);
        popup_->setItemData(i, kPropertyItem, kItemKindRole);
        // A name the configuration does not know stays in the list as an error, but cannot be
        // chosen.
        if (!p && model) model->item(i)->setEnabled(false);
    };
    for (const auto& name : configuration.defaultAvailableSearchPropertyNames()) addProperty(name);
    auto favorites = orrowfellFavoritePropertyNames();
    if (!favorites.empty()) {
        popup_->insertSeparator(popup_->count());
        popup_->addItem(tr("Favorites"));
        popup_->setItemData(popup_->count() - 1, kHeadingItem, kItemKindRole);
        if (model) model->item(popup_->count() - 1)->setEnabled(false);
        for (const auto& name : favorites) addProperty(name);
        popup_->addItem(tr("Clear All Favorites..."));
        popup_->setItemData(popup_->count() - 1, kClearFavoritesItem, kItemKindRole);
    }
    popup_->insertSeparator(popup_->count());
    // Only this separator carries the mark, so an item for this row alone lands after the
    // favorites, not among the defaults.
    popup_->setItemData(popup_->count() - 1, QString(kFirstSeparator), kRepresentedObjectRole);
    popup_->addItem(tr("Other..."));
    popup_->setItemData(popup_->count() - 1, kOtherItem, kItemKindRole);
    qsConvertTo20PixelSpotlightThemedPopup(popup_);
}

// The first match wins: a name among both the defaults and the favorites gives the default's
// index. The kind is compared too, because the marked separator keeps a string in the same role.
int OrrowfellSearchCriterionViewController::indexOfRepresentedObject(const std::string& name) const {
    if (!popup_) return -1;
    for (int i = 0; i < popup_->count(); ++i)
        if (popup_->itemData(i, kItemKindRole).toInt() == kPropertyItem &&
            popup_->itemData(i, kRepresentedObjectRole).toString().toStdString() == name)
            return i;
    return -1;
}

// The pop-up already shows the clicked item, even if it is a command. The two commands open sheets
// whose handlers put the property's item back; the default branch does so at once.
void OrrowfellSearchCriterionViewController::popupActivated(int index) {
    switch (popup_->itemData(index, kItemKindRole).toInt()) {
    case kPropertyItem:
        selectSearchPropertyWithName(popup_->itemData(index, kRepresentedObjectRole).toString().toStdString());
        break;
    case kClearFavoritesItem: doClearAllFavorites(); break;
    case kOtherItem: doOtherPropertySelected(); break;
    default: reselectCurrentProperty(); break;
    }
}

// The pop-up is brought into line even when the property is unchanged, which
// reselectCurrentProperty relies on. An unknown name leaves searchProperty_ empty, and the row
// then gives no predicate.
void OrrowfellSearchCriterionViewController::selectSearchPropertyWithName(const std::string& name) {
    if (popup_) {
        int index = indexOfRepresentedObject(name);
        if (index < 0) {
            // A property chosen through "Other..." and not kept as a favourite
            // is listed in this row only, just above the separator.
            int separator = popup_->findData(QString(kFirstSeparator), kRepresentedObjectRole);
            if (separator < 0) separator = popup_->count();
            const OrrowfellSearchProperty* p = OrrowfellSearchConfiguration::sharedConfiguration().searchPropertyNamed(name);
            popup_->insertItem(separator, p ? QString::fromStdString(p->humanReadableName)
                                            : tr("Error: property not found"));
            popup_->setItemData(separator, QString::fromStdString(name), kRepresentedObjectRole);
            popup_->setItemData(separator, kPropertyItem, kItemKindRole);
            index = separator;
        }
        if (popup_->currentIndex() != index) {
            QSignalBlocker block(popup_);
            popup_->setCurrentIndex(index);
        }
    }
    // The same property keeps its editor and what was typed there. When reselectCurrentProperty
    // calls, name refers into searchProperty_ itself, so returning here also avoids replacing the
    // string it refers to.
    if (searchProperty_ && searchProperty_->name == name) return;

    const OrrowfellSearchProperty* p = OrrowfellSearchConfiguration::sharedConfiguration().searchPropertyNamed(name);
    searchProperty_ = p ? std::optional<OrrowfellSearchProperty>(*p) : std::nullopt;
    // What was entered in the old editor is dropped with it; nothing is carried over to the new
    // one.
    if (subcontroller_) subcontroller_->removeView();
    subcontroller_ = OrrowfellSearchCriterionSubviewController::subviewControllerForMetadataProperty(
        searchProperty_ ? &*searchProperty_ : nullptr);
    if (subcontroller_ && subcontroller_->view() && subviewEnclosure_) {
        if (!subviewEnclosure_->layout()) {
            auto* layout = new QVBoxLayout(subviewEnclosure_);
            layout->setContentsMargins(0, 0, 0, 0);
        }
        subcontroller_->view()->setGeometry(subviewEnclosure_->rect());
        subviewEnclosure_->layout()->addWidget(subcontroller_->view());
        subcontroller_->view()->show();
    }
}

void OrrowfellSearchCriterionViewController::reselectCurrentProperty() {
    if (!popup_) return;
    int index = searchProperty_ ? indexOfRepresentedObject(searchProperty_->name) : -1;
    // The rebuild dropped an item listed in this row only, so selecting by name inserts it again.
    if (index < 0 && searchProperty_) {
        selectSearchPropertyWithName(searchProperty_->name);
        return;
    }
    QSignalBlocker block(popup_);
    popup_->setCurrentIndex(index);
}

std::optional<OrrowfellSearchProperty> OrrowfellSearchCriterionViewController::searchProperty() const {
    if (!searchProperty_) return std::nullopt;
    OrrowfellSearchProperty copy = *searchProperty_;
    // The editor holds the live entry; it is not written back to searchProperty_, so it has to be
    // fetched here.
    copy.userEntry = subcontroller_ ? subcontroller_->userEntry() : std::nullopt;
    return copy;
}

void OrrowfellSearchCriterionViewController::setUserEntry(const std::optional<PlistDictionary>& entry) {
    if (subcontroller_) subcontroller_->setUserEntry(entry);
}

// Key paths for which the editor gives no predicate are skipped. Three predicates become one OR, a
// single one is returned as it is, and none gives null, which callers must expect from an unfilled
// row.
TAPredicate::Ptr OrrowfellSearchCriterionViewController::predicate() const {
    if (!searchProperty_ || !subcontroller_) return nullptr;
    std::vector<TAPredicate::Ptr> found;
    for (const auto& keyPath : searchProperty_->keyPaths)
        if (auto p = subcontroller_->predicateGivenKeyPath(keyPath)) found.push_back(std::move(p));
    if (found.empty()) return nullptr;
    if (found.size() == 1) return found.front();
    return TAPredicate::orPredicateWithSubpredicates(std::move(found));
}

void OrrowfellSearchCriterionViewController::setBackgroundColor(const QColor& color) {
    if (auto* colored = qobject_cast<QSColoredView*>(view())) {
        colored->setBackgroundColor(color);
        colored->update();
    }
}

void OrrowfellSearchCriterionViewController::makeFirstResponderAsAppropriateForFirstDisplay() {
    if (!popup_) return;
    QWidget* w = popup_;
    // The focus chain is a ring, so meeting the pop-up again means no field was found. The bound
    // allows 101 steps.
    for (int i = 0; i <= 100; ++i) {
        w = w->nextInFocusChain();
        if (!w || w == popup_) return;
        // isVisibleTo asks whether the field would show once the row's view does, so this works
        // before the window is on screen.
        if (auto* field = qobject_cast<QLineEdit*>(w); field && field->isVisibleTo(view())) {
            field->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    VLOG_DEBUG("100+ iterations in -makeFirstResponderAsAppropriateForFirstDisplay. Will give up now.");
}

void OrrowfellSearchCriterionViewController::doAddCriterion() {
    if (auto* d = criterionDelegate()) d->doAddCriterion(this);
}

void OrrowfellSearchCriterionViewController::doRemoveCriterion() {
    if (auto* d = criterionDelegate()) d->doRemoveCriterion(this);
}

void OrrowfellSearchCriterionViewController::doOtherPropertySelected() {
    selectionController_ = QSWindowController::controller<OrrowfellSearchPropertySelectionWindowController>();
    QPointer<OrrowfellSearchCriterionViewController> self(this);
    auto controller = selectionController_;
    // The row may be gone when the sheet ends, hence the weak pointer; the controller is captured
    // as a shared pointer, so the chosen property can still be read from it.
    controller->beginSheet(view(), [self, controller](int returnCode) {
        if (!self) return;
        const OrrowfellSearchProperty* chosen = returnCode == 1 ? controller->selectedProperty() : nullptr;
        if (chosen) {
            self->selectSearchPropertyWithName(chosen->name);
        } else {
            self->reselectCurrentProperty();
        }
        self->selectionController_.reset();
    });
}

void OrrowfellSearchCriterionViewController::doClearAllFavorites() {
    auto sheet = QSSheet::confirmationSheet();
    // The text is passed as an argument, so a percent sign in a translation is not taken for a
    // format.
    sheet->setHeading("%@", tr("Are you sure you want to remove the Favorites?").toStdString());
    sheet->setBody("%@", tr("You cannot undo this action").toStdString());
    sheet->setHostWindow(view() ? view()->window() : nullptr);
    sheet->setTarget(this);
    // The slot is named by a string, so renaming it means changing this line too.
    sheet->setAction("doClearAllFavoritesSheetAction");
    sheet->showSheet();
}

// Both answers end here. After a refusal the pop-up still shows the clear command, so the list is
// rebuilt and the property reselected either way.
void OrrowfellSearchCriterionViewController::doClearAllFavoritesSheetAction(QObject* sender) {
    auto* sheet = qobject_cast<QSSheet*>(sender);
    if (sheet && sheet->returnCode() == QSSheet::kReturnOk)
        QSUserDefaults::standardUserDefaults().removeObjectForKey(kOrrowfellFavoritePropertiesKey);
    setupSearchPropertyPopup();
    reselectCurrentProperty();
}
