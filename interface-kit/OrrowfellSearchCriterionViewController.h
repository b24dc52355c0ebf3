// One criterion of a search: a pop-up that chooses the search property,
// the editor of that property's type, and buttons that add a row after
// this one or remove it. The row ORs its editor's comparisons over the
// property's attributes; the search view ANDs the rows. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QColor>

#include "interface-kit/OrrowfellSearchConfiguration.h"
#include "interface-kit/OrrowfellSearchCriterionSubviewController.h"
#include "interface-kit/QSViewController.h"
#include "platform-services/search/TAPredicate.h"

class QComboBox;
class QPushButton;
class QSSheet;
class OrrowfellSearchCriterionViewController;

// What the rows' add and remove buttons ask of the view that holds them.
class OrrowfellSearchCriterionDelegate {
public:
    virtual ~OrrowfellSearchCriterionDelegate() = default;
    virtual void doAddCriterion(OrrowfellSearchCriterionViewController* row) = 0;
    virtual void doRemoveCriterion(OrrowfellSearchCriterionViewController* row) = 0;
};

class OrrowfellSearchCriterionViewController : public QSViewController {
    Q_OBJECT
public:
    // The pop-up items' roles: the represented object (a property name, or
    // "first separator") and what choosing the item does.
    static constexpr int kRepresentedObjectRole = Qt::UserRole;
    static constexpr int kItemKindRole = Qt::UserRole + 1;
    enum ItemKind { kPropertyItem = 1, kHeadingItem, kClearFavoritesItem, kOtherItem };
    static constexpr const char* kFirstSeparator = "first separator";

    ~OrrowfellSearchCriterionViewController() override;

    void selectSearchPropertyWithName(const std::string& name);
    // A copy of the current property carrying the editor's user entry;
    // nothing while the row has no property.
    std::optional<OrrowfellSearchProperty> searchProperty() const;
    void setUserEntry(const std::optional<PlistDictionary>& entry);
    TAPredicate::Ptr predicate() const;
    void setBackgroundColor(const QColor& color);
    void makeFirstResponderAsAppropriateForFirstDisplay();

    QComboBox* metadataPropertyPopup() const { return popup_; }
    OrrowfellSearchCriterionSubviewController* subcontroller() const { return subcontroller_.get(); }

    void awakeFromNib() override;

public slots:
    void doAddCriterion();
    void doRemoveCriterion();
    void doOtherPropertySelected();
    void doClearAllFavorites();
    void doClearAllFavoritesSheetAction(QObject* sheet);

private:
    void setupSearchPropertyPopup();
    void popupActivated(int index);
    int indexOfRepresentedObject(const std::string& name) const;
    void reselectCurrentProperty();
    OrrowfellSearchCriterionDelegate* criterionDelegate() const;

    QComboBox* popup_ = nullptr;
    QWidget* subviewEnclosure_ = nullptr;
    std::unique_ptr<OrrowfellSearchCriterionSubviewController> subcontroller_;
    std::optional<OrrowfellSearchProperty> searchProperty_;
    std::shared_ptr<OrrowfellSearchPropertySelectionWindowController> selectionController_;  // while its sheet shows
};
