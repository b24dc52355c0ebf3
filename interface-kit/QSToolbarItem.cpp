/*
 * Builds toolbar items from property-list definitions and gives them the forms a window needs: a
 * toolbar action, a view and a menu entry. The factory picks a subclass by the definition's type
 * number, sets identifier and target, then loads the rest; the action and the view are made on
 * first request and kept by the item, while menu entries are made anew. Subclasses change an item
 * by overriding its getters and the methods that make those forms, so shared code goes through the
 * virtual getters where an override matters. Clicks, updates and validation go through the
 * responder chain with the item as sender. An update may call back into the item's setters, which
 * is why several steps depend on their order.
 */
#include "interface-kit/QSToolbarItem.h"

#include <QApplication>
#include <QColorDialog>
#include <QCoreApplication>
#include <QFontDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "interface-kit/QSImageAdditions.h"
#include "interface-kit/QSNibTable.h"
#include "interface-kit/QSResponderChain.h"
#include "interface-kit/QSTextAdditions.h"

namespace {
QSize qsize(QSSize s) { return QSize(qRound(s.width), qRound(s.height)); }

// Always a square, without regard to proportions: a 32 x 16 image becomes 16 x 16 and looks
// stretched.
QImage scaledCopy(const QImage& image, int side) {
    if (image.isNull()) return {};
    return image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The size text of a definition, "{w, h}"; what is missing reads as 0.
QSSize sizeFromString(const std::string& text) {
    // The rectangle parser is borrowed for a size: its first two numbers land in x and y, so "{74,
    // 22}" reads as width 74 and height 22.
    QSRect r = qsRectFromString(text);
    return {r.x, r.y};
}

// A text the catalogue doesn't have comes back unchanged.
std::string translated(const std::string& text) {
    return QCoreApplication::translate("QSToolbarDefinition", text.c_str()).toStdString();
}

// Null stands both for a missing key and for a value that isn't a string, so callers treat the two
// alike. The text belongs to the property list.
const std::string* stringFor(const PlistValue& properties, const char* key) {
    const PlistValue* v = properties.objectForKey(key);
    return v ? v->asString() : nullptr;
}
}  // namespace

// ---- base item --------------------------------------------------------------

const QImage& QSToolbarItem::defaultImage32() {
    // Made once, at the first call: a window icon set later isn't picked up. The transparent
    // square at the end makes sure the image is never null, which loading relies on for its last
    // resort.
    static const QImage image = [] {
        QImage icon = qs_imageFromIcon(QApplication::windowIcon(), {32, 32});
        if (icon.isNull()) icon = qs_imageFromIcon(qs_iconNamed("Application"), {32, 32});
        if (icon.isNull()) {
            icon = QImage(32, 32, QImage::Format_ARGB32_Premultiplied);
            icon.fill(Qt::transparent);
        }
        return icon;
    }();
    return image;
}

std::string QSToolbarItem::stringFromToolbarItemType(int type) {
    static const char* const names[] = {
        "QSToolbarItemTypeDefault",       "QSToolbarItemTypePopupImage",  "QSToolbarItemTypePullDownButton",
        "QSToolbarItemTypeImage",         "QSToolbarItemTypeFlexibleSpace", "QSToolbarItemTypePopupButton",
        "QSToolbarItemTypeSearchField",   "QSToolbarItemTypeSpace",       "QSToolbarItemTypeNibBased",
        "QSToolbarItemTypeSeparator",     "QSToolbarItemTypeColors",      "QSToolbarItemTypeFonts",
        "QSToolbarItemTypePrint"};
    // The number is the index into the table, so the names must stay in the order of the type
    // numbers. Negative and too large values are caught here.
    if (type >= 0 && type < int(std::size(names))) return names[type];
    return "Unknown: will default to QSToolbarItemTypeDefault";
}

// The order matters: deleting the action may delete the view with it, and view_ then reads as
// null, so the second delete does nothing. The other way round the action would lose its widget
// first.
QSToolbarItem::~QSToolbarItem() {
    delete generatedToolbarItem_.data();  // a widget action deletes the view it shows
    delete view_.data();
    delete menu_.data();
}

// Turns every standard exception of the loading code into false, as it does a null or
// non-dictionary definition. Fields read before the exception keep their new values, so a failed
// item should be dropped, as the factory does.
bool QSToolbarItem::loadDictionary(const PlistValue* properties) {
    if (!properties || !properties->isDictionary()) return false;
    try {
        return loadItemDictionary(*properties);
    } catch (const std::exception&) {
        return false;
    }
}

// Runs the target's update twice. The first comes before the image is looked up, so an image set
// there is kept; label, palette label, tool tip and type are written afterwards regardless. The
// second lets the target adjust the loaded values.
bool QSToolbarItem::loadItemDictionary(const PlistValue& properties) {
    if (const std::string* s = stringFor(properties, "updateSelector")) updateSelector_ = *s;
    update();
    if (const std::string* s = stringFor(properties, "action")) action_ = *s;
    if (image_.isNull()) {
        if (const std::string* name = stringFor(properties, "image")) {
            const std::string* prefix = stringFor(properties, "runtimeImagePrefix");
            // With the prefix "Dark" and the name "Save", "DarkSave" is tried first and "Save" if
            // that isn't found.
            QImage found = prefix ? qs_imageNamed(*prefix + *name) : QImage();
            if (found.isNull()) found = qs_imageNamed(*name);
            image_ = found;
            // Artwork of our own first; else the theme's icon the name stands for.
            if (image_.isNull()) {
                // The theme's icon is kept beside its 32-pixel image, since icon() prefers it and
                // it may hold other sizes.
                icon_ = qs_iconNamed(*name);
                image_ = qs_imageFromIcon(icon_, {32, 32});
            }
        }
        if (image_.isNull()) image_ = defaultImage32();
    }
    // The definitions' texts are English; the catalogue may carry them in
    // the user's language under the context "QSToolbarDefinition".
    const std::string* label = stringFor(properties, "label");
    label_ = label ? translated(*label) : identifier_;
    // A missing size leaves the stored one as it was, unlike the texts below, which are always
    // reset to a fallback.
    if (const std::string* s = stringFor(properties, "maxSize")) maxSize_ = sizeFromString(*s);
    if (const std::string* s = stringFor(properties, "minSize")) minSize_ = sizeFromString(*s);
    const std::string* palette = stringFor(properties, "paletteLabel");
    // Falls back to the label as already translated, which may itself be the identifier.
    paletteLabel_ = palette ? translated(*palette) : label_;
    if (const PlistValue* v = properties.objectForKey("tag")) tag_ = int(v->longLongValue());
    const std::string* tip = stringFor(properties, "toolTip");
    toolTip_ = tip ? translated(*tip) : std::string();
    const PlistValue* type = properties.objectForKey("type");
    type_ = type ? int(type->longLongValue()) : 0;
    update();
    return true;
}

// Lets the target bring the item up to date, with the item as sender. Without a selector or a
// target, or when the target doesn't know the selector, nothing happens, so it can be called at
// any time. It uses the stored target, not the one a subclass may answer from target().
void QSToolbarItem::update() {
    if (updateSelector_.empty() || !target_ || !QSResponderChain::respondsToAction(target_, updateSelector_)) return;
    QSResponderChain::sendAction(updateSelector_, target_, this);
}

// An item stays enabled when no receiver is found for its action; otherwise the validation
// decides. The toolbar action is set here as well, because setEnabled() reaches only the view.
void QSToolbarItem::validate() {
    std::string act = action();
    QObject* receiver = QSResponderChain::targetForAction(act, target(), this);
    bool enabled = !receiver || QSResponderChain::validateUserInterfaceItem(act, target(), this);
    setEnabled(enabled);
    if (generatedToolbarItem_) generatedToolbarItem_->setEnabled(enabled);
}

// Doesn't build a view just to enable or disable it.
void QSToolbarItem::setEnabled(bool flag) {
    if (view_) view_->setEnabled(flag);
}

// Asks for action and target at the moment of the click, so later changes and the overrides of
// subclasses count.
void QSToolbarItem::sendAction() { QSResponderChain::sendAction(action(), target(), this); }

// The view is stored before the update runs: a target that asks for view() during the update gets
// the new view instead of starting a second one.
QWidget* QSToolbarItem::view() {
    if (!view_) {
        view_ = generateView();
        update();
    }
    return view_;
}

// Takes ownership and deletes the previous view. The check for the same pointer keeps it from
// deleting the view it is meant to keep.
void QSToolbarItem::setView(QWidget* view) {
    if (view == view_) return;
    delete view_.data();
    view_ = view;
}

QMenu* QSToolbarItem::menu() {
    // A missing menu gives the target a chance to supply one through setMenu(). While it supplies
    // none, each call asks again and the answer stays null.
    if (!menu_) update();
    return menu_;
}

// Takes ownership and deletes the previous menu, so a menu can't be shared between two items.
void QSToolbarItem::setMenu(QMenu* menu) {
    if (menu == menu_) return;
    delete menu_.data();
    menu_ = menu;
}

// Scaled from image() on first use and kept until setImage() clears it.
const QImage& QSToolbarItem::smallImage() {
    if (smallImage_.isNull()) smallImage_ = scaledCopy(image(), 16);
    return smallImage_;
}

// A theme icon goes before the image; setImage() drops it for that reason.
QIcon QSToolbarItem::icon() const {
    if (!icon_.isNull()) return icon_;
    QImage shown = image();
    return shown.isNull() ? QIcon() : QIcon(QPixmap::fromImage(shown));
}

void QSToolbarItem::setImage(const QImage& image) {
    image_ = image;
    // Without this icon() would go on answering the old theme icon, and the small copy below would
    // show the old image.
    icon_ = QIcon();
    smallImage_ = QImage();
    if (generatedToolbarItem_) generatedToolbarItem_->setIcon(icon());
    // Only a button that already shows an icon gets the new one, so a text-only pop-up button
    // stays without.
    if (auto* button = qobject_cast<QToolButton*>(view_.data()); button && !button->icon().isNull())
        button->setIcon(icon());
}

void QSToolbarItem::setLabel(const std::string& label) {
    label_ = label;
    if (generatedToolbarItem_) generatedToolbarItem_->setText(qstr(label));
}

// The item owns the action and answers the same one on later calls. Anything set before the first
// call is read when the action is made; later changes reach it through the setters.
QAction* QSToolbarItem::toNSToolbarItem() {
    if (!generatedToolbarItem_) setGeneratedToolbarItem(makeToolbarAction());
    return generatedToolbarItem_;
}

// Takes ownership. Replacing a widget action also deletes the view it shows.
void QSToolbarItem::setGeneratedToolbarItem(QAction* action) {
    if (action == generatedToolbarItem_) return;
    delete generatedToolbarItem_.data();
    generatedToolbarItem_ = action;
}

// Makes the action without a parent; toNSToolbarItem() hands it to the item, which deletes it.
// Items with a view of their own override this.
QAction* QSToolbarItem::makeToolbarAction() {
    auto* action = new QAction(icon(), qstr(label_));
    action->setObjectName(qstr(identifier_));
    action->setData(tag_);
    action->setToolTip(qstr(toolTip_));
    action->setIconText(qstr(label_));
    connect(action, &QAction::triggered, this, [this] { sendAction(); });
    return action;
}

// The default view is a borderless icon button. Its text is set although it isn't drawn, and the
// connection ends with the item.
QWidget* QSToolbarItem::generateView() {
    auto* button = new QToolButton;
    button->setAutoRaise(true);  // borderless, pushed in while pressed
    button->setGeometry(0, 0, 24, 24);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIcon(icon());
    // The icon fills the button but for the style's frame.
    button->setIconSize(QSize(20, 20));
    if (!toolTip_.empty()) button->setToolTip(qstr(toolTip_));
    button->setText(qstr(label_));
    button->setAccessibleName(qstr(label_));
    button->setObjectName(qstr(identifier_));
    connect(button, &QToolButton::clicked, this, [this] { sendAction(); });
    return button;
}

// Makes a new entry on each call, and the caller owns it.
QAction* QSToolbarItem::plainMenuForm() {
    auto* entry = new QAction(icon(), qstr(label_));
    if (QMenu* m = menu()) {
        auto* copy = new QMenu(m->title());
        // The new menu holds the same action objects, not copies: choosing one triggers what the
        // original menu would, while removing one from this menu leaves the original complete.
        copy->addActions(m->actions());
        // An action doesn't own the menu set on it, so the menu's end is tied to the entry's.
        connect(entry, &QObject::destroyed, copy, &QObject::deleteLater);
        entry->setMenu(copy);
    }
    QPointer<QSToolbarItem> self(this);
    connect(entry, &QAction::triggered, this, [self] {
        if (self) self->sendAction();
    });
    return entry;
}

QAction* QSToolbarItem::menuFormRepresentation() { return plainMenuForm(); }

// ---- the menu view ------------------------------------------------------------

void QSToolbarMenuView::mousePressEvent(QMouseEvent* event) {
    highlight_ = true;
    update();
    // exec() returns only when the menu has closed. The highlight set before it is painted while
    // the menu is open, and the code after it takes it away again.
    if (menu_) menu_->exec(event->globalPosition().toPoint());
    highlight_ = false;
    update();
}

void QSToolbarMenuView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (highlight_) p.fillRect(rect(), palette().highlight());
    QIcon shown = !icon_.isNull()    ? icon_
                  : !image_.isNull() ? QIcon(QPixmap::fromImage(image_))
                                     // Without artwork: the style's own "more items" sign.
                                     : style()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, nullptr, this);
    int side = std::min(width(), height());
    // With an arrow the icon gives up 4 pixels and moves up and left. In a 32 x 32 view it covers
    // 0 to 27 both ways, and the arrow's 8-pixel square starts at 24, so the two overlap a little
    // at the corner.
    QRect box = showsMenuArrow_ ? QRect(0, 0, side - 4, side - 4) : QRect(0, 0, side, side);
    box.moveCenter(showsMenuArrow_ ? rect().center() - QPoint(2, 2) : rect().center());
    shown.paint(&p, box, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    if (showsMenuArrow_) {
        QStyleOption arrow;
        arrow.initFrom(this);
        arrow.rect = QRect(width() - 8, height() - 8, 8, 8);
        style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, &p, this);
    }
}

// ---- the item types -----------------------------------------------------------

namespace {

// The property that marks the blank entry a pull-down button shows as its face.
constexpr const char* kPullDownFaceProperty = "qsPullDownFace";

// A stored size with zero height takes the type's height.
QSSize withDefaultHeight(QSSize stored, QSSize fallback) {
    // With the fallback {74, 22}, a stored {0, 0} becomes {74, 22} and {100, 0} becomes {100, 22};
    // a size with a height of its own is kept.
    if (stored.isZero()) return fallback;
    if (stored.height == 0) stored.height = fallback.height;
    return stored;
}

// A view in a window toolbar with its label under it, as the toolbar's
// buttons have theirs; the label shows while the toolbar shows text.
class QSLabelledToolbarView : public QWidget {
public:
    QSLabelledToolbarView(QWidget* view, const QString& text) : label_(new QLabel(text)) {
        setObjectName(view->objectName() + QStringLiteral(" with label"));
        // As tall as the toolbar's line, the label on the same baseline as
        // the buttons' labels and the view centred above it.
        auto* layout = new QVBoxLayout(this);
        QStyleOptionToolButton button;
        button.initFrom(this);
        int padding = style()->pixelMetric(QStyle::PM_ButtonMargin, &button, this) / 2;
        layout->setContentsMargins(0, 0, 0, padding);
        layout->setSpacing(0);
        // The layout makes this widget the view's parent, so the view is deleted with it. The
        // stretch of 1 gives the spare height to the view and keeps the label at the bottom.
        layout->addWidget(view, 1, Qt::AlignHCenter | Qt::AlignVCenter);
        label_->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
        label_->setObjectName(QStringLiteral("label"));
        layout->addWidget(label_);
        // Sideways the view's own policy decides, so a view that can grow still does; upwards the
        // widget fills the toolbar's line.
        setSizePolicy(view->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    }

protected:
    bool event(QEvent* e) override {
        // The toolbar isn't known at construction. It becomes the parent when the action is added,
        // and this event reports that.
        if (e->type() == QEvent::ParentChange) followToolbar();
        return QWidget::event(e);
    }

private:
    void followToolbar() {
        auto* bar = qobject_cast<QToolBar*>(parentWidget());
        if (!bar) return;
        // The unique connection keeps a repeated change to the same toolbar from connecting twice;
        // it needs a member function, not a lambda.
        connect(bar, &QToolBar::toolButtonStyleChanged, this, &QSLabelledToolbarView::showLabelFor,
                Qt::UniqueConnection);
        // The signal tells of changes only, so the present style has to be applied by hand.
        showLabelFor(bar->toolButtonStyle());
    }
    // Any other style hides the label, text beside the icon included.
    void showLabelFor(Qt::ToolButtonStyle style) {
        label_->setVisible(style == Qt::ToolButtonTextUnderIcon || style == Qt::ToolButtonTextOnly);
    }
    QLabel* label_;
};

// Items that show a view of their own put that view, labelled, into the
// window toolbar.
class QSCustomViewToolbarItem : public QSToolbarItem {
protected:
    // This action isn't connected to sendAction(): a view that acts does so itself, as the search
    // field does on Return.
    QAction* makeToolbarAction() override {
        auto* action = new QWidgetAction(nullptr);
        action->setObjectName(qstr(identifier()));
        action->setText(qstr(label()));
        action->setToolTip(qstr(toolTip()));
        action->setIcon(icon());
        QWidget* v = view();
        // The sizes come through the virtual getters, so a subclass's defaults are in force here.
        v->setMinimumSize(qsize(minSize()));
        v->setMaximumSize(qsize(maxSize()));
        // The action owns its default widget, and the wrapper owns the view. Deleting the action
        // therefore deletes both.
        action->setDefaultWidget(new QSLabelledToolbarView(v, qstr(label())));
        return action;
    }
};

class QSPopupImageToolbarItem : public QSCustomViewToolbarItem {
public:
    void setMenu(QMenu* m) override {
        // The base goes first, as it deletes the old menu and stores the new one; the view is then
        // given what is stored. A view not yet made gets its menu in generateView().
        QSToolbarItem::setMenu(m);
        if (auto* v = qobject_cast<QSToolbarMenuView*>(existingView())) v->setMenu(storedMenu());
    }

protected:
    QWidget* generateView() override {
        auto* v = new QSToolbarMenuView;
        v->setObjectName(qstr(identifier()));
        v->setGeometry(QRect(QPoint(0, 0), qsize(maxSize())));
        v->setImage(image());
        v->setIcon(icon());
        v->setShowsMenuArrow(true);
        // The stored menu may still be null here. view() runs an update right after this, and a
        // menu the target sets then reaches the view through setMenu().
        v->setMenu(storedMenu());
        v->setToolTip(qstr(toolTip()));
        v->setAccessibleName(qstr(label()));
        return v;
    }
    QWidget* existingView() { return generatedViewIfAny(); }
};

class QSPopUpButtonToolbarItem : public QSCustomViewToolbarItem {
public:
    QSSize maxSize() const override { return withDefaultHeight(storedMaxSize(), {74, 22}); }
    // A minimum beyond the maximum is the maximum: a definition that gives
    // only a smaller maximum means a smaller button, not a resizable one.
    QSSize minSize() const override {
        // A stored maximum of {50, 0} and no minimum give a maximum of {50, 22} and a first
        // minimum of {74, 22}. The width 74 exceeds 50, so the minimum becomes {50, 22} as well.
        QSSize min = withDefaultHeight(storedMinSize(), {74, 22}), max = maxSize();
        return min.width > max.width || min.height > max.height ? max : min;
    }
    void setMenu(QMenu* m) override {
        QSToolbarItem::setMenu(m);
        if (auto* b = qobject_cast<QToolButton*>(generatedViewIfAny())) attachMenu(b);
    }

protected:
    // Chooses between the two kinds of button: a pull-down shows an icon that stays, a pop-up the
    // text of the chosen entry.
    virtual bool pullsDown() const { return false; }
    QWidget* generateView() override {
        auto* b = new QToolButton;
        b->setObjectName(qstr(identifier()));
        b->setGeometry(QRect(QPoint(0, 0), qsize(maxSize())));
        b->setPopupMode(QToolButton::InstantPopup);
        QFont font = b->font();
        // A font of 10 points becomes 8.5.
        font.setPointSizeF(font.pointSizeF() * 0.85);  // the small control size
        b->setFont(font);
        b->setToolButtonStyle(pullsDown() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextOnly);
        if (pullsDown()) b->setIcon(icon());
        b->setToolTip(qstr(toolTip()));
        b->setAccessibleName(qstr(label()));
        attachMenu(b);
        return b;
    }
    // Called when the button is made and again for each menu set later. A null menu takes the old
    // one off the button. Setting the same menu again puts the first entry's text back on a pop-up
    // button.
    void attachMenu(QToolButton* b) {
        QMenu* m = storedMenu();
        b->setMenu(m);
        if (!m || pullsDown()) return;
        // A pop-up button shows the entry last chosen, the first at the start.
        if (!m->actions().isEmpty()) b->setText(m->actions().first()->text());
        // One follower per menu and button: a menu handed over again is not
        // followed twice (a lambda cannot be a unique connection).
        QObject::disconnect(m, &QMenu::triggered, b, nullptr);
        // The button is the connection's context, so a deleted button is no longer written to even
        // if the menu lives on.
        connect(m, &QMenu::triggered, b, [b](QAction* chosen) { b->setText(chosen->text()); });
    }
};

class QSPullDownButtonToolbarItem : public QSPopUpButtonToolbarItem {
public:
    void setMenu(QMenu* m) override {
        // The face of the button is a blank first entry with the small
        // image; a menu handed over again already has it.
        if (m && (m->actions().isEmpty() || !m->actions().first()->property(kPullDownFaceProperty).toBool())) {
            // The menu is the entry's parent and deletes it.
            auto* face = new QAction(icon(), QString(), m);
            face->setProperty(kPullDownFaceProperty, true);
            // Hidden, so the opened menu doesn't show a blank line, yet still first among the
            // menu's actions.
            face->setVisible(false);
            // With a null position the entry is appended, which in an empty menu makes it the
            // first.
            m->insertAction(m->actions().isEmpty() ? nullptr : m->actions().first(), face);
        }
        QSPopUpButtonToolbarItem::setMenu(m);
    }
    QAction* menuFormRepresentation() override {
        QAction* entry = plainMenuForm();
        // Takes the face entry off the copied menu, where it has no use. The item's own menu holds
        // the same action and keeps it.
        if (QMenu* sub = entry->menu(); sub && !sub->actions().isEmpty()) sub->removeAction(sub->actions().first());
        return entry;
    }

protected:
    bool pullsDown() const override { return true; }
};

class QSImageToolbarItem : public QSCustomViewToolbarItem {
public:
    // Without a stored size the item is as large as its image; with a null image that is 0 x 0.
    QSSize maxSize() const override { return storedMaxSize().isZero() ? imageSize() : storedMaxSize(); }
    QSSize minSize() const override { return storedMinSize().isZero() ? imageSize() : storedMinSize(); }

protected:
    virtual bool scalesImage() const { return true; }
    QWidget* generateView() override {
        auto* v = new QLabel;
        v->setObjectName(qstr(identifier()));
        v->setGeometry(QRect(QPoint(0, 0), qsize(maxSize())));
        v->setAlignment(Qt::AlignCenter);
        QImage shown = image();
        QSize box = qsize(maxSize());
        // Images are only made smaller, never larger. One of 64 x 32 in a 32 x 32 box becomes 32 x
        // 16.
        if (scalesImage() && !shown.isNull() && (shown.width() > box.width() || shown.height() > box.height()))
            shown = shown.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        v->setPixmap(QPixmap::fromImage(shown));
        return v;
    }
    QSSize imageSize() const {
        QImage i = image();
        return {double(i.width()), double(i.height())};
    }
};

class QSSeparatorToolbarItem : public QSImageToolbarItem {
public:
    // Replaces whatever image the definition loaded. The inherited sizes ask this method, so
    // without artwork or stored sizes the separator measures 8 x 24.
    QImage image() const override {
        QImage named = qs_imageNamed("ToolbarSeparatorImage");
        if (!named.isNull()) return named;
        // Without artwork: a thin grey rule, 8 x 24.
        QImage rule(8, 24, QImage::Format_ARGB32_Premultiplied);
        rule.fill(Qt::transparent);
        QPainter p(&rule);
        // One pixel wide at x = 3, from row 2 to row 21, which leaves two clear rows at either
        // end.
        p.fillRect(3, 2, 1, 20, QColor(128, 128, 128));
        return rule;
    }
    QAction* menuFormRepresentation() override {
        // A menu has separators of its own, so none of the item's image or label is used. The
        // caller owns the entry.
        auto* separator = new QAction;
        separator->setSeparator(true);
        return separator;
    }

protected:
    bool scalesImage() const override { return false; }
};

class QSFlexibleSpaceToolbarItem : public QSToolbarItem {
public:
    // Fixed limits, whatever sizes the definition gives, so the space can shrink to nothing or
    // take what is left over.
    QSSize maxSize() const override { return {10000, 1000}; }
    QSSize minSize() const override { return {0, 0}; }
    QAction* menuFormRepresentation() override { return nullptr; }

protected:
    QWidget* generateView() override { return new QWidget; }
};

class QSSpaceToolbarItem : public QSToolbarItem {
public:
    // A space has no menu form, so callers must be ready for null.
    QAction* menuFormRepresentation() override { return nullptr; }

protected:
    QWidget* generateView() override {
        auto* v = new QWidget;
        // The width of the space comes from the minimum size; the maximum isn't looked at here.
        v->setGeometry(QRect(QPoint(0, 0), qsize(minSize())));
        return v;
    }
};

class QSSearchFieldToolbarItem : public QSCustomViewToolbarItem {
public:
    // A definition may give a width alone: {200, 0} becomes {200, 20}.
    QSSize maxSize() const override { return withDefaultHeight(storedMaxSize(), {120, 20}); }
    QSSize minSize() const override { return withDefaultHeight(storedMinSize(), {78, 20}); }

protected:
    QWidget* generateView() override {
        auto* field = new QLineEdit;
        field->setObjectName(qstr(identifier()));
        field->setPlaceholderText(qstr(label()));
        field->setAccessibleName(qstr(label()));
        field->setGeometry(QRect(QPoint(0, 0), qsize(minSize())));
        field->setClearButtonEnabled(true);
        // The action goes out on Return; typing or clearing the field sends nothing.
        connect(field, &QLineEdit::returnPressed, this, [this] { sendAction(); });
        return field;
    }
};

class QSNibBasedToolbarItem : public QSCustomViewToolbarItem {
public:
    // The item's view was detached from this one when it was made, so this deletes the rest of the
    // nib, and the base destructor deletes the view.
    ~QSNibBasedToolbarItem() override { delete topLevelNibView_.data(); }
    const std::string& nibName() const { return nibName_; }

protected:
    bool loadItemDictionary(const PlistValue& properties) override {
        const std::string* name = stringFor(properties, "nibName");
        // The name is required: without it loading fails and the factory answers null. Whether a
        // nib of that name exists shows only when the view is made.
        if (!name) return false;
        nibName_ = *name;
        return QSCustomViewToolbarItem::loadItemDictionary(properties);
    }
    QWidget* generateView() override {
        if (auto nib = QSNibTable::shared().nibNamed(nibName_)) {
            topLevelNibView_ = nib->instantiate();
            toolbarItemView_ = QSNib::outlet(topLevelNibView_, "toolbarItemView");
        }
        // An unknown nib, or one without the outlet, gives an empty widget, so view() still has
        // something to answer.
        if (!toolbarItemView_) return new QWidget;
        // Detached so that the view doesn't go down with the nib's top-level view and can be
        // placed in the toolbar.
        toolbarItemView_->setParent(nullptr);
        return toolbarItemView_;
    }

private:
    std::string nibName_;
    QPointer<QWidget> topLevelNibView_;  // owned
    QPointer<QWidget> toolbarItemView_;  // becomes the item's view
};

// Standard items: a named image of the kit, else the theme's icon, else
// the item's own image.
QIcon standardIcon(const char* name, const QImage& fallback) {
    QIcon named = qs_iconNamed(name);
    return named.isNull() ? QIcon(QPixmap::fromImage(fallback)) : named;
}
// The image counterpart of standardIcon(): the named icon drawn at 32 pixels, else the item's
// image.
QImage standardImage(const char* name, const QImage& fallback) {
    QImage shown = qs_imageFromIcon(qs_iconNamed(name), {32, 32});
    return shown.isNull() ? fallback : shown;
}

class QSPrintToolbarItem : public QSToolbarItem {
public:
    QImage image() const override { return standardImage("Print", storedImage()); }
    QIcon icon() const override { return standardIcon("Print", storedImage()); }
    // A null target leaves it to the responder chain to find who prints, whatever target the item
    // was made with.
    QObject* target() const override { return nullptr; }
    std::string action() const override { return "printDocument"; }
};

// Adds nothing to the base: action, label and image come from the definition.
class QSCustomizeToolbarToolbarItem : public QSToolbarItem {};

}  // namespace

class QSColorsToolbarItem : public QSToolbarItem {
    Q_OBJECT
public:
    QImage image() const override { return standardImage("ColorPanel", storedImage()); }
    QIcon icon() const override { return standardIcon("ColorPanel", storedImage()); }
    // The item is its own receiver, so the panel opens without help from the window. The cast is
    // needed because the getter is const and a receiver isn't.
    QObject* target() const override { return const_cast<QSColorsToolbarItem*>(this); }
    // Must be spelled like the invokable method below, which is looked up by this name.
    std::string action() const override { return "showColorPanel"; }
    Q_INVOKABLE void showColorPanel(QObject*) {
        // One panel serves all items of this kind. The guarded pointer turns null if the panel is
        // deleted elsewhere, and the next call then makes a new one.
        static QPointer<QColorDialog> panel;
        if (!panel) panel = new QColorDialog;
        panel->show();
        panel->raise();
    }
};

// Works as the colours item does, with the font panel: its own target, an action named after its
// invokable method, and one shared dialog.
class QSFontsToolbarItem : public QSToolbarItem {
    Q_OBJECT
public:
    QImage image() const override { return standardImage("FontPanel", storedImage()); }
    QIcon icon() const override { return standardIcon("FontPanel", storedImage()); }
    QObject* target() const override { return const_cast<QSFontsToolbarItem*>(this); }
    std::string action() const override { return "showFontsPanel"; }
    Q_INVOKABLE void showFontsPanel(QObject*) {
        static QPointer<QFontDialog> panel;
        if (!panel) panel = new QFontDialog;
        panel->show();
        panel->raise();
    }
};

// Answers null when the definition is null, isn't a dictionary or can't be loaded. The caller owns
// the item; the target is only referred to.
std::unique_ptr<QSToolbarItem> QSToolbarItem::itemWithIdentifier(const std::string& identifier,
                                                                  const PlistValue* properties, QObject* target) {
    int type = 0;
    if (properties)
        if (const PlistValue* t = properties->objectForKey("type")) type = int(t->longLongValue());
    std::unique_ptr<QSToolbarItem> item;
    switch (type) {
        case QSToolbarItemTypePopupImage: item.reset(new QSPopupImageToolbarItem); break;
        case QSToolbarItemTypePullDownButton: item.reset(new QSPullDownButtonToolbarItem); break;
        case QSToolbarItemTypeImage: item.reset(new QSImageToolbarItem); break;
        case QSToolbarItemTypeFlexibleSpace: item.reset(new QSFlexibleSpaceToolbarItem); break;
        case QSToolbarItemTypePopupButton: item.reset(new QSPopUpButtonToolbarItem); break;
        case QSToolbarItemTypeSearchField: item.reset(new QSSearchFieldToolbarItem); break;
        case QSToolbarItemTypeSpace: item.reset(new QSSpaceToolbarItem); break;
        case QSToolbarItemTypeNibBased: item.reset(new QSNibBasedToolbarItem); break;
        case QSToolbarItemTypeSeparator: item.reset(new QSSeparatorToolbarItem); break;
        case QSToolbarItemTypeColors: item.reset(new QSColorsToolbarItem); break;
        case QSToolbarItemTypeFonts: item.reset(new QSFontsToolbarItem); break;
        case QSToolbarItemTypePrint: item.reset(new QSPrintToolbarItem); break;
        case QSToolbarItemTypeCustomizeToolbar: item.reset(new QSCustomizeToolbarToolbarItem); break;
        // Type 0, a missing type and unknown numbers all give the plain button item.
        default: item.reset(new QSToolbarItem); break;
    }
    // Identifier and target must be set before loading: the label falls back to the identifier,
    // and loading already sends updates to the target.
    item->identifier_ = identifier;
    item->target_ = target;
    if (!item->loadDictionary(properties)) return nullptr;
    return item;
}

#include "QSToolbarItem.moc"
