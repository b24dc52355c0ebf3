// One toolbar item, built from the item properties of a toolbar definition
// (see QSToolbarManager.h for the format). The item does not care where it
// is shown: for a window toolbar it makes one QAction (a QWidgetAction when
// it has a view of its own), for the in-window toolbar it makes its view and
// validates itself, for the overflow menu it makes a menu entry.
//
// The owning controller talks to its items through the target and the
// update selector: on every update the item sends the update selector to
// the target with itself as the one argument (an invokable
// `void <selector>(QObject*)`, as actions are answered on the responder
// chain), and the controller may set the item's menu, image, label or
// enabled state. Actions go through the kit's responder chain.
//
// Main thread only. Items are owned by their manager; target and manager
// are not owned and must be cleared or outlive the item.
#pragma once

#include <memory>
#include <string>

#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include "foundation/PlistValue.h"
#include "interface-kit/QSGeometry.h"

class QAction;
class QSToolbarManager;

enum QSToolbarItemType : int {
    QSToolbarItemTypeDefault = 0,
    QSToolbarItemTypePopupImage = 1,
    QSToolbarItemTypePullDownButton = 2,
    QSToolbarItemTypeImage = 3,
    QSToolbarItemTypeFlexibleSpace = 4,
    QSToolbarItemTypePopupButton = 5,
    QSToolbarItemTypeSearchField = 6,
    QSToolbarItemTypeSpace = 7,
    QSToolbarItemTypeNibBased = 8,
    QSToolbarItemTypeSeparator = 9,
    QSToolbarItemTypeColors = 10,
    QSToolbarItemTypeFonts = 11,
    QSToolbarItemTypePrint = 12,
    QSToolbarItemTypeCustomizeToolbar = 13,
};

class QSToolbarItem : public QObject {
    Q_OBJECT
public:
    // A new item of the class the properties' "type" names (a missing type
    // is 0, an unknown one the base class), loaded from the properties;
    // nullptr when loading fails (no properties, a nib-based item without
    // "nibName", an exception, also one raised by the target's update selector).
    static std::unique_ptr<QSToolbarItem> itemWithIdentifier(const std::string& identifier,
                                                             const PlistValue* properties, QObject* target);
    // "QSToolbarItemTypeDefault" ... "QSToolbarItemTypePrint"; any other
    // number reads "Unknown: will default to QSToolbarItemTypeDefault".
    static std::string stringFromToolbarItemType(int type);
    // A 32 x 32 copy of the application's icon (else the theme's icon for
    // a program), made once.
    static const QImage& defaultImage32();

    ~QSToolbarItem() override;

    bool loadDictionary(const PlistValue* properties);

    // Sends the update selector to the target when it answers it.
    void update();
    // Enabled as the receiver of the action validates it; enabled when
    // nobody receives the action or the receiver does not validate. Both
    // the view and the window toolbar's action follow.
    void validate();
    // Passed to the view once one has been made.
    virtual void setEnabled(bool flag);
    bool isResizable() const { return minSize() != maxSize(); }

    // The item's view, made on first use (the item is then updated once);
    // owned by the item, even while a toolbar shows it.
    QWidget* view();
    void setView(QWidget* view);
    // The view when one has been made, else nullptr.
    QWidget* generatedViewIfAny() const { return view_; }
    // The item's menu; without one the item is updated first, so the
    // target can supply it. The item takes ownership of the menu.
    QMenu* menu();
    virtual void setMenu(QMenu* menu);
    QMenu* storedMenu() const { return menu_; }
    // A 16 x 16 copy of the image, made on first use and then kept.
    const QImage& smallImage();

    // The window toolbar's action, made once and then answered again.
    virtual QAction* toNSToolbarItem();
    QAction* generatedToolbarItem() const { return generatedToolbarItem_; }
    // Takes ownership of the action (the previous one is deleted).
    void setGeneratedToolbarItem(QAction* action);
    // A new entry for the overflow menu, owned by the caller; nullptr for
    // items that have none (spaces).
    virtual QAction* menuFormRepresentation();

    QObject* storedTarget() const { return target_; }
    virtual QObject* target() const { return target_; }
    void setTarget(QObject* target) { target_ = target; }
    virtual std::string action() const { return action_; }
    void setAction(std::string action) { action_ = std::move(action); }
    virtual QImage image() const { return image_; }
    // The item's picture at any size: the theme's icon its image name stands
    // for (sharp at every scale), else its image.
    virtual QIcon icon() const;
    void setImage(const QImage& image);
    const std::string& label() const { return label_; }
    void setLabel(const std::string& label);
    virtual QSSize maxSize() const { return maxSize_.isZero() ? QSSize{24, 24} : maxSize_; }
    virtual QSSize minSize() const { return minSize_.isZero() ? QSSize{24, 24} : minSize_; }
    void setMaxSize(QSSize size) { maxSize_ = size; }
    void setMinSize(QSSize size) { minSize_ = size; }
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
    const std::string& paletteLabel() const { return paletteLabel_; }
    void setPaletteLabel(std::string label) { paletteLabel_ = std::move(label); }
    const std::string& toolTip() const { return toolTip_; }
    void setToolTip(std::string tip) { toolTip_ = std::move(tip); }
    int type() const { return type_; }
    void setType(int type) { type_ = type; }
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    const std::string& updateSelector() const { return updateSelector_; }
    void setUpdateSelector(std::string selector) { updateSelector_ = std::move(selector); }
    bool allowsDuplicatesInToolbar() const { return allowsDuplicatesInToolbar_; }
    void setAllowsDuplicatesInToolbar(bool flag) { allowsDuplicatesInToolbar_ = flag; }
    QSToolbarManager* toolbarManager() const { return toolbarManager_; }
    void setToolbarManager(QSToolbarManager* manager) { toolbarManager_ = manager; }

public slots:
    // Answers the action that the item's button sends when the item is
    // detached from its owner (the in-window toolbar's invalidate).
    void doNothing(QObject*) {}

protected:
    QSToolbarItem() = default;
    virtual bool loadItemDictionary(const PlistValue& properties);
    virtual QWidget* generateView();
    // A new action for the window toolbar: a plain action, or one that
    // shows the item's view.
    virtual QAction* makeToolbarAction();
    // The action's trigger: the action along the responder chain.
    void sendAction();
    // A menu entry with the label, small image, target and action, and a
    // copy of the item's menu as its submenu.
    QAction* plainMenuForm();

    QSSize storedMaxSize() const { return maxSize_; }
    QSSize storedMinSize() const { return minSize_; }
    const QImage& storedImage() const { return image_; }

private:
    QPointer<QObject> target_;
    QPointer<QMenu> menu_;  // owned
    std::string identifier_;
    QImage image_;
    QIcon icon_;  // the theme's, when the image came from it
    std::string label_;
    QSSize maxSize_;
    QSSize minSize_;
    std::string paletteLabel_;
    std::string toolTip_;
    int type_ = 0;
    std::string action_;
    int tag_ = 0;
    std::string updateSelector_;
    bool allowsDuplicatesInToolbar_ = false;
    QPointer<QAction> generatedToolbarItem_;  // owned
    QPointer<QWidget> view_;                  // owned, parented by whoever shows it
    QImage smallImage_;
    QSToolbarManager* toolbarManager_ = nullptr;
};

// The view of a pop-up image item and the in-window toolbar's chevron: an
// image that shows its menu when pressed.
class QSToolbarMenuView : public QWidget {
    Q_OBJECT
public:
    explicit QSToolbarMenuView(QWidget* parent = nullptr) : QWidget(parent) {}
    QMenu* menu() const { return menu_; }
    // Not owned: the item (or the toolbar view) owns the menu.
    void setMenu(QMenu* menu) { menu_ = menu; }
    const QImage& image() const { return image_; }
    void setImage(const QImage& image) {
        image_ = image;
        update();
    }
    // Drawn in place of the image when set.
    void setIcon(const QIcon& icon) {
        icon_ = icon;
        update();
    }
    // Draws the style's down arrow in a corner: the image opens a menu.
    void setShowsMenuArrow(bool flag) { showsMenuArrow_ = flag; }
    void highlightForMenuDisplay(bool flag) { highlight_ = flag; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QMenu> menu_;
    QImage image_;
    QIcon icon_;
    bool showsMenuArrow_ = false;
    bool highlight_ = false;
};
