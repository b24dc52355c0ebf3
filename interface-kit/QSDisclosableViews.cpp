/*
 * Builds an information window as a column of sections that open and close separately. A section's
 * setDisclosed() asks the column for a new height; the column resizes the section, changes the
 * height of its window, if it has one, by the same amount and stacks the sections again. The
 * section then posts a notification, on which the window controller stores the open states, except
 * while it is restoring them. The window controller owns the sections, while the column and the
 * named slots hold plain pointers that must be cleared before the sections are destroyed.
 */
#include "interface-kit/QSDisclosableViews.h"

#include <algorithm>

#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/QSNotificationCenter.h"
#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "interface-kit/QSHypertextView.h"
#include "interface-kit/QSResponderChain.h"
#include "interface-kit/QSShrinkingTextDisplayer.h"
#include "interface-kit/QSWindowAdditions.h"

// Each section starts where the one before it ends: heights 24, 100 and 30 give y 0, 24 and 124,
// and a column 154 high. No heights give no frames.
std::vector<QSRect> qsStackedSectionFrames(const std::vector<double>& heights, double width) {
    std::vector<QSRect> frames;
    double y = 0;
    for (double h : heights) {
        frames.push_back({0, y, width, h});
        y += h;
    }
    return frames;
}

// ---- one section

std::vector<std::string> QSDisclosableViewController::nibNames() const {
    // The frame must come first, because awakeFromNib() looks up the frame's outlets when the
    // count of loaded nibs is 1.
    std::vector<std::string> names{kFrameNib};
    if (std::string body = embeddedViewNibName(); !body.empty()) names.push_back(body);
    return names;
}

// Works in two stages: the outlets of the frame are taken with the first nib, and the body is
// placed and the sizes measured once all nibs are loaded. With the frame nib alone both stages
// happen in one call.
void QSDisclosableViewController::awakeFromNib() {
    QSViewController::awakeFromNib();
    if (loadedNibCount() == 1) {
        titleDisplay_ = outlet<QLabel>("titleDisplay");
        disclosureButton_ = outlet<QAbstractButton>("disclosureButton");
        bottomLine_ = outlet("bottomLine");
        enclosure_ = outlet("embeddedViewEnclosure");
        placeholder_ = outlet("loadingPlaceholderView");
        indicator_ = outlet<QProgressBar>("loadingProgressIndicator");
        if (disclosureButton_)
            connect(disclosureButton_, &QAbstractButton::clicked, this,
                    [this] { disclosureButtonClicked(disclosureButton_); });
        // The placeholder shares the enclosure with the body, so layoutFrame() can place it at 0,
        // 0 there.
        if (placeholder_ && enclosure_) {
            placeholder_->setParent(enclosure_);
            placeholder_->hide();
        }
    }
    if (!hasLoadedAllNibs()) return;
    if (!hasTitleLine()) {
        if (titleDisplay_) titleDisplay_->hide();
        if (disclosureButton_) disclosureButton_->hide();
        // Must come before collapsedSize_ is taken: a height of 0 there lets the body start at the
        // very top of the view.
        view()->resize(view()->width(), 0);
    }
    collapsedSize_ = {double(view()->width()), double(view()->height())};
    setEmbeddedView(outlet("embeddedView"));
    // A title line of 24 over a body of 100 gives a disclosed height of 124; with no body it
    // equals the collapsed height.
    disclosedSize_ = {collapsedSize_.width, collapsedSize_.height + (embeddedView_ ? embeddedView_->height() : 0)};
    qsOnResize(view(), [this] { layoutFrame(); });
    layoutFrame();
    // Comes last because opening uses the sizes and the embedded view set above.
    if (!hasTitleLine()) setDisclosed(true);
}

// The body begins at the collapsed height. With a collapsed height of 24, a view 124 high gives
// the enclosure 100, and a closed view 24 high gives it 0. The embedded view follows the width but
// keeps its own height, from which the disclosed size is computed.
void QSDisclosableViewController::layoutFrame() {
    QWidget* v = view();
    if (!v) return;
    const int w = v->width(), h = v->height(), top = int(collapsedSize_.height);
    if (enclosure_) enclosure_->setGeometry(0, top, w, std::max(0, h - top));
    if (embeddedView_) embeddedView_->resize(w, embeddedView_->height());
    if (placeholder_) placeholder_->setGeometry(0, 0, w, int(kPlaceholderHeight));
    if (titleDisplay_) titleDisplay_->setGeometry(24, 4, std::max(0, w - 28), std::max(0, top - 8));
    // The line takes the last pixel row, which the enclosure also covers in an open section, so it
    // has to be raised above it.
    if (bottomLine_) {
        bottomLine_->setGeometry(0, h - 1, w, 1);
        bottomLine_->raise();
    }
}

// Until all nibs are loaded only the pointer is recorded; awakeFromNib() calls this again to do
// the placing. A view that is replaced is detached, not deleted.
void QSDisclosableViewController::setEmbeddedView(QWidget* view) {
    if (hasLoadedAllNibs() && embeddedView_ && embeddedView_ != view) embeddedView_->setParent(nullptr);
    embeddedView_ = view;
    if (!hasLoadedAllNibs() || !view || !enclosure_) return;
    view->setParent(enclosure_);
    view->setGeometry(0, 0, enclosure_->width(), view->height());
    // setParent() hides a widget, so its visibility has to be set again after the move.
    view->setVisible(isDisclosed_ && !isLoading_);
}

void QSDisclosableViewController::disclosureButtonClicked(QObject*) { setDisclosed(!isDisclosed_); }

void QSDisclosableViewController::setDisclosed(bool disclosed) {
    if (disclosed == isDisclosed_) return;
    if (!disclosed && !hasTitleLine()) return;  // nothing to open it again with
    // Set before the resizing below, because setSize() refuses a closed section.
    isDisclosed_ = disclosed;
    if (disclosed) {
        if (embeddedView_ && enclosure_) embeddedView_->resize(enclosure_->width(), embeddedView_->height());
        // While loading, the placeholder stands in for the body; setIsLoading() exchanges the two
        // later if the section is still open.
        if (QWidget* shown = isLoading_ ? placeholder_ : embeddedView_) shown->show();
        setSize(disclosedSize_);
        if (indicator_ && isLoading_) indicator_->setRange(0, 0);
    } else {
        if (embeddedView_) embeddedView_->hide();
        if (placeholder_) placeholder_->hide();
        // Goes past setSize(), which would refuse the closed section. disclosedSize_ therefore
        // keeps the open size, and the next opening returns to it.
        if (owningStack_)
            owningStack_->disclosableViewControllerWantsNewSize(this, collapsedSize_);
        else
            view()->resize(int(collapsedSize_.width), int(collapsedSize_.height));
    }
    // Posted when isDisclosed() already gives the new state, since the window controller reads it
    // from there to save it.
    QSNotificationCenter::defaultCenter().postNotificationName(
        QSDisclosableViewControllerDidChangeDisclosureStateNotification, this);
    // setChecked() does not emit clicked(), so bringing the button into line cannot toggle the
    // section again.
    if (disclosureButton_) {
        disclosureButton_->setChecked(isDisclosed_);
        if (auto* tool = qobject_cast<QToolButton*>(disclosureButton_.data()))
            tool->setArrowType(isDisclosed_ ? Qt::DownArrow : Qt::RightArrow);
    }
}

// Changes which view is visible, not the section's size. In a closed section both stay hidden, and
// setDisclosed() picks between them by the flag on opening.
void QSDisclosableViewController::setIsLoading(bool loading) {
    if (loading == isLoading_) return;
    isLoading_ = loading;
    if (placeholder_) placeholder_->setVisible(loading && isDisclosed_);
    if (embeddedView_) embeddedView_->setVisible(!loading && isDisclosed_);
    // A busy bar spins with no range and stops with one.
    if (indicator_) indicator_->setRange(0, loading ? 0 : 1);
}

void QSDisclosableViewController::setSize(QSSize size) {
    if (!isDisclosed_) {
        VarendalLogger::sharedLogger().logWithLevel(
            0, "QSDisclosableViewController", 115,
            "Warning: Ignoring this program's attempt to set the size of a disclosable view while it is collapsed.");
        return;
    }
    disclosedSize_ = size;
    // In a column only the height of the size counts; restack() takes the width from the viewport.
    if (owningStack_)
        owningStack_->disclosableViewControllerWantsNewSize(this, size);
    else
        view()->resize(int(size.width), int(size.height));
    layoutFrame();
}

// For a closed section only the remembered size changes, and it takes effect at the next opening.
void QSDisclosableViewController::setDisclosedSizeFromEmbeddedView() {
    disclosedSize_ = {collapsedSize_.width, collapsedSize_.height + (embeddedView_ ? embeddedView_->height() : 0)};
    if (isDisclosed_) setSize(disclosedSize_);
}

QString QSDisclosableViewController::title() const { return titleDisplay_ ? titleDisplay_->text() : QString(); }
void QSDisclosableViewController::setTitle(const QString& title) {
    if (titleDisplay_) titleDisplay_->setText(title);
    // The triangle is named for screen readers as its section is.
    if (disclosureButton_) disclosureButton_->setAccessibleName(title);
}
void QSDisclosableViewController::setBottomLineHidden(bool hidden) {
    if (bottomLine_) bottomLine_->setHidden(hidden);
}
// A section that has no separator counts as having it hidden.
bool QSDisclosableViewController::isBottomLineHidden() const { return !bottomLine_ || bottomLine_->isHidden(); }

// ---- the column

bool QSStackedDisclosableViewController::init() {
    if (!QSViewController::init()) return false;
    enclosure_ = outlet("stackedViewsEnclosure");
    scrollView_ = outlet<QScrollArea>("scrollView");
    if (!enclosure_ || !scrollView_) return false;
    // The viewport is watched because it also narrows when a scroll bar takes space, and the
    // sections have to follow that width.
    qsOnResize(scrollView_->viewport(), [this] { restack(); });
    return true;
}

// Takes the sections' present heights as given and sets only position and width, so a height must
// be changed before this is called.
void QSStackedDisclosableViewController::restack() {
    if (!enclosure_) return;
    double width = scrollView_->viewport()->width();
    std::vector<double> heights;
    for (auto* s : sections_) heights.push_back(s->view()->height());
    auto frames = qsStackedSectionFrames(heights, width);
    double total = 0;
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        QWidget* v = sections_[i]->view();
        // Moving a view to a new parent hides it, hence the show() after it is placed.
        if (v->parentWidget() != enclosure_) v->setParent(enclosure_);
        v->setGeometry(qRound(frames[i].x), qRound(frames[i].y), qRound(frames[i].width), qRound(frames[i].height));
        v->show();
        total += frames[i].height;
    }
    enclosure_->resize(int(width), qRound(total));
    // setupStack() sizes the window from this. The width is that of the column's whole view, not
    // of the viewport.
    preferredSize_ = {double(view()->width()), total};
}

void QSStackedDisclosableViewController::addStackedViewController(QSDisclosableViewController* section) {
    sections_.push_back(section);
    section->setOwningStackController(this);
    restack();
    // The new section is now the last, so the one before it gets its separator back.
    updateBottomLinesAndAutoresizingMask();
}

void QSStackedDisclosableViewController::explicitlyReleaseAllViewsAndControllers() {
    for (auto* s : sections_) {
        s->setOwningStackController(nullptr);
        s->setFileProperties(nullptr);
        // Detached so that deleting the column's widgets does not delete the section's view along
        // with them.
        if (s->view()) s->view()->setParent(nullptr);
    }
    sections_.clear();
}

void QSStackedDisclosableViewController::updateBottomLinesAndAutoresizingMask() {
    // Every separator is shown first and the last one then hidden, so the result does not depend
    // on which section was last before.
    for (auto* s : sections_) s->setBottomLineHidden(false);
    if (!sections_.empty()) sections_.back()->setBottomLineHidden(true);
}

void QSStackedDisclosableViewController::disclosableViewControllerWantsNewSize(QSDisclosableViewController* section,
                                                                               QSSize size) {
    auto it = std::find(sections_.begin(), sections_.end(), section);
    if (it == sections_.end()) TA_RAISE("Internal error: subcontroller is not valid for resize operation");
    // Measured before the section is resized: one that is 24 high and is to be 124 gives 100, by
    // which the window grows; closing it again gives -100.
    const double delta = size.height - section->view()->height();
    section->view()->resize(section->view()->width(), qRound(size.height));
    auto* wc = qobject_cast<QSWindowController*>(QSResponderChain::windowControllerOf(view()));
    QWidget* window = wc ? wc->window() : nullptr;
    if (window && delta != 0) {
        // The window's own resize, with its top edge in place, is not remembered.
        wc->startIgnoringWindowMoveAndResizeNotifications();
        // The limits set at the end of an earlier call allow just one height, so they are lifted
        // or the new frame would be held to the old height.
        window->setMinimumSize(0, 0);
        window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        wc->setFrame(qs_frameForChangedWidth(wc->frame(), 0, delta));
        wc->stopIgnoringWindowMoveAndResizeNotifications();
        view()->resize(view()->width(), view()->height() + int(delta));
    }
    restack();
    updateBottomLinesAndAutoresizingMask();
    // Done even when the height has not changed. A frame 400 high gives limits of 260 by 400 and
    // 520 by 400.
    if (window) {
        // The user changes only the width; the height follows the sections.
        double h = wc->frame().height;
        wc->setMinimumWindowContentSize({QSFileInfoWindowController::kMinimumWidth, h});
        wc->setMaximumWindowContentSize({QSFileInfoWindowController::kMaximumWidth, h});
    }
}

// ---- labelled rows

QSLabeledTextItemInfoViewController::~QSLabeledTextItemInfoViewController() {
    // The observer's closure holds this object's address, so it must not outlast the object.
    QSNotificationCenter::defaultCenter().removeObserver(this);
}

void QSLabeledTextItemInfoViewController::awakeFromNib() {
    QSDisclosableViewController::awakeFromNib();
    if (!hasLoadedAllNibs() || !embeddedView()) return;
    // The rows follow the body's width; the container tells when a resize series ends.
    qsOnResize(embeddedView(), [this] {
        // container_ is read at each resize, not captured, so a container put in later is followed
        // too. A body 300 wide gives rows 276 wide.
        if (container_ && embeddedView())
            container_->resize(std::max(0, embeddedView()->width() - 24), container_->height());
    });
}

// Builds a new container each time instead of editing rows. A label that occurs twice gives two
// rows, in the order given.
void QSLabeledTextItemInfoViewController::setDisplayDictionary(QSDisplayDictionary dictionary) {
    displayDictionary_ = std::move(dictionary);
    auto* container = new QSLabeledViewContainer(QSRect{0, 0, 100, 500}, nullptr);
    for (const auto& [label, value] : displayDictionary_) container->addString(value, label);
    replaceLabeledViewContainer(container, true);
}

// Serves two cases: a new container, which takes the place of the old one, and the present
// container after a live resize, which is only laid out again and leaves the body's size alone.
void QSLabeledTextItemInfoViewController::replaceLabeledViewContainer(QSLabeledViewContainer* container,
                                                                      bool resizeEmbeddedViewToFit) {
    auto& center = QSNotificationCenter::defaultCenter();
    if (container_ != container) {
        if (container_) {
            // The observer is removed while the old container still exists, since its address is
            // what identifies the registration.
            center.removeObserver(this, QSLabeledViewContainerDidEndLiveResizeNotification, container_);
            delete container_.data();
        }
        container_ = container;
    }
    QWidget* body = embeddedView();
    if (!body || !container) return;
    // Rows 12 points in from every side of the body.
    container->setParent(body);
    // The width is set before the rows are laid out and the size read back afterwards. A container
    // that ends up 276 by 80 makes the body 300 by 104.
    container->setGeometry(12, 12, std::max(0, body->width() - 24), 24);
    container->layoutSubviews();
    if (resizeEmbeddedViewToFit) body->resize(container->width() + 24, container->height() + 24);
    // Leaves the container as the body's only direct child widget. findChildren() returns a list
    // of its own, so deleting during the loop does not disturb it.
    for (QWidget* child : body->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child != container) delete child;
    container->show();
    setDisclosedSizeFromEmbeddedView();
    center.addObserver(this, QSLabeledViewContainerDidEndLiveResizeNotification, container,
                       [this](const QSNotification&) { replaceLabeledViewContainer(container_, false); });
}

// ---- the window

QSFileInfoWindowController::~QSFileInfoWindowController() { nullifySubviewControllersAndBreakRetainCycles(); }

void QSFileInfoWindowController::initWithWindowNibName(const std::string& nibName) {
    QSWindowController::initWithWindowNibName(nibName);
    // Needs window(), so it follows the base class's call.
    setupStack();
}

void QSFileInfoWindowController::addStackedSubviewController(std::unique_ptr<QSDisclosableViewController> section,
                                                             const QString& title) {
    section->setFileProperties(this);
    section->setTitle(title);
    QSNotificationCenter::defaultCenter().addObserver(this, QSDisclosableViewControllerDidChangeDisclosureStateNotification,
                                                      section.get(),
                                                      [this](const QSNotification&) { disclosureStateDidChange(); });
    // The column and the observer keep the raw address, which stays the same when the unique_ptr
    // moves into sections_.
    if (stack_) stack_->addStackedViewController(section.get());
    sections_.push_back(std::move(section));
}

void QSFileInfoWindowController::setupStack() {
    nullifySubviewControllersAndBreakRetainCycles();
    QWidget* w = window();
    if (!w) return;
    stack_ = QSViewController::controller<QSStackedDisclosableViewController>();
    if (!stack_) return;
    // Sized before the sections are added, because preferredSize() takes its width from this view.
    stack_->view()->resize(w->size());
    // The order of these calls is the order from top to bottom. A section that cannot be created
    // leaves its slot null, which the users of the slots test for.
    top_ = addStackedSubviewControllerOfClass<QSIconAndFilenameInfoViewController>(QString());
    general_ = addStackedSubviewControllerOfClass<QSGeneralInfoViewController>("General:");
    moreInfo_ = addStackedSubviewControllerOfClass<QSLabeledTextItemInfoViewController>("More Info:");
    nameAndExtension_ = addStackedSubviewControllerOfClass<QSNameAndExtensionInfoViewController>("Name & Extension");
    preview_ = addStackedSubviewControllerOfClass<QSPreviewInfoViewController>("Preview");
    QSSize preferred = stack_->preferredSize();
    withoutSavingFrames([&] {
        w->resize(qRound(preferred.width), qRound(preferred.height));
        auto* layout = new QVBoxLayout(w);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(stack_->view());
        stack_->view()->resize(w->size());
        // This minimum holds until a section first asks for a new size within the window, which
        // sets both limits anew.
        w->setMinimumSize(w->size());
    });
}

// Runs from setupStack(), from windowWillClose() and again from the destructor, so each step must
// also work when everything is already empty.
void QSFileInfoWindowController::nullifySubviewControllersAndBreakRetainCycles() {
    // Removed first, because a disclosure change during the steps below would save states from
    // emptied slots, which count as closed.
    QSNotificationCenter::defaultCenter().removeObserver(this, QSDisclosableViewControllerDidChangeDisclosureStateNotification,
                                                         nullptr);
    for (auto& s : sections_) s->setFileProperties(nullptr);
    top_ = nullptr, general_ = nullptr, moreInfo_ = nullptr, nameAndExtension_ = nullptr, preview_ = nullptr;
    ownership_ = nullptr, bottom_ = nullptr;
    // Has to precede sections_.clear(), as the column still reaches each section through its
    // pointer here.
    if (stack_) stack_->explicitlyReleaseAllViewsAndControllers();
    sections_.clear();
    if (stack_ && stack_->view()) stack_->view()->setParent(nullptr);
    stack_.reset();
}

namespace {
// The strings are the keys of the stored dictionary. Changing one, even the spelling of
// "nameAndExensionViewController", would cause a state stored under the old key to be passed over.
template <typename Fn>
void forEachSlot(QSFileInfoWindowController& c, Fn fn) {
    fn("topViewController", c.topViewController());
    fn("generalInfoViewController", c.generalInfoViewController());
    fn("moreInfoViewController", c.moreInfoViewController());
    fn("nameAndExensionViewController", c.nameAndExensionViewController());
    fn("previewViewController", c.previewViewController());
    fn("ownershipAndPermissionsViewController", c.ownershipAndPermissionsViewController());
    fn("bottomViewController", c.bottomViewController());
}
}  // namespace

// Writes the whole dictionary anew; an empty slot is stored as false, just like a closed section.
void QSFileInfoWindowController::saveDisclosureStates() {
    PlistDictionary states;
    forEachSlot(*this, [&](const char* key, QSDisclosableViewController* s) { states[key] = s && s->isDisclosed(); });
    QSUserDefaults::standardUserDefaults().setObject(states, kFileInfoWindowDisclosureStatesKey);
}

void QSFileInfoWindowController::restoreDisclosureStates() {
    auto states = QSUserDefaults::standardUserDefaults().dictionaryForKey(kFileInfoWindowDisclosureStatesKey);
    if (!states) return;
    // Without the flag the first section to open would save at once, while those after it were
    // still closed.
    restoreDisclosureStatesInProgress_ = true;
    forEachSlot(*this, [&](const char* key, QSDisclosableViewController* s) {
        auto it = states->find(key);
        // A section without a stored entry stays as it is, and the top one stays open even for
        // false, since setDisclosed() does not close a section that has no title line.
        if (s && it != states->end()) s->setDisclosed(it->second.boolValue());
    });
    restoreDisclosureStatesInProgress_ = false;
}

void QSFileInfoWindowController::disclosureStateDidChange() {
    if (!restoreDisclosureStatesInProgress_) saveDisclosureStates();
}

void QSFileInfoWindowController::setIsLoading(bool loading) {
    // The top and preview sections are not included and go on showing their bodies. The casts give
    // the braced list a single element type.
    for (QSDisclosableViewController* s :
         {static_cast<QSDisclosableViewController*>(general_), static_cast<QSDisclosableViewController*>(moreInfo_),
          static_cast<QSDisclosableViewController*>(nameAndExtension_), ownership_, bottom_})
        if (s) s->setIsLoading(loading);
}

void QSFileInfoWindowController::adjustFrameForUserPreferences() {
    // Information windows open where the cascade puts them, never at a remembered frame.
    withoutSavingFrames([&] { cascade(); });
}

void QSFileInfoWindowController::windowWillShowForTheFirstTime() { restoreDisclosureStates(); }

void QSFileInfoWindowController::windowWillClose() {
    QSWindowController::windowWillClose();
    // From here on the slots are null, so the setters below only store their values.
    nullifySubviewControllersAndBreakRetainCycles();
}

void QSFileInfoWindowController::setDisplayName(QString name) {
    displayName_ = std::move(name);
    if (top_)
        if (auto* field = top_->outlet<QSShrinkingTextDisplayer>("nameField")) field->setString(displayName_);
}

void QSFileInfoWindowController::setDisplayIcon(QImage icon) {
    displayIcon_ = std::move(icon);
    if (top_)
        if (auto* view = top_->outlet<QLabel>("iconView")) view->setPixmap(QPixmap::fromImage(displayIcon_));
}

void QSFileInfoWindowController::setGeneralInfo(QSDisplayDictionary info) {
    generalInfo_ = std::move(info);
    // The argument has been moved from, so the section is given the field.
    if (general_) general_->setDisplayDictionary(generalInfo_);
}

void QSFileInfoWindowController::setAdditionalInfo(QSDisplayDictionary info) {
    additionalInfo_ = std::move(info);
    if (moreInfo_) moreInfo_->setDisplayDictionary(additionalInfo_);
}
