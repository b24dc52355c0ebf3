/*
 * Shows text with clickable links, either as one running text or as rows of labels and values.
 * Both forms keep what a link stands for in a list and put only its index into the anchor; a click
 * turns the index back into the entry and sends an action along the responder chain. The
 * controller appends to a single text view that follows its view's size. The container collects
 * hidden rows, and layoutSubviews measures, places and shows them. Row positions are computed with
 * y growing upward and flipped to Qt's coordinates at the end.
 */
#include "interface-kit/QSHypertextView.h"

#include <algorithm>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>

#include <cmath>
#include <memory>
#include <QTimer>

#include "foundation/QSNotificationCenter.h"
#include "foundation/VarendalUtilities.h"
#include "interface-kit/QSResponderChain.h"

namespace {

// Anchors name the kept link value by its index; nothing else is ever in them.
constexpr auto kLinkScheme = "tamo-link";

QString anchorForIndex(std::size_t index) { return QStringLiteral("%1:%2").arg(kLinkScheme).arg(index); }

// Reverses anchorForIndex: "tamo-link:3" gives 3, and another scheme or a path that is no number
// gives nothing. The caller must still check the index against its own list.
std::optional<std::size_t> indexOfAnchor(const QUrl& url) {
    if (url.scheme() != QLatin1String(kLinkScheme)) return std::nullopt;
    bool ok = false;
    qulonglong index = url.path().toULongLong(&ok);
    return ok ? std::optional<std::size_t>(index) : std::nullopt;
}

QFont smallSystemFont() {
    QFont font = QApplication::font();
    // The floor of 1 keeps the size positive, as setPointSizeF requires; a 13 point font becomes
    // 11.
    font.setPointSizeF(std::max(1.0, font.pointSizeF() - 2));
    return font;
}

QString orUnavailable(const std::optional<QString>& s) { return s ? *s : QStringLiteral("<unavailable>"); }

// Space a line keeps from the sides of its text view, so a value does not
// touch its label.
constexpr double kLineFragmentPadding = 5;

// Shared by the views on screen and by the probe that measures text, so both wrap at the same
// width. A margin changed in only one of them would make the measured heights wrong.
void prepareTextView(QSHypertextViewControllerTextView* view) {
    view->setFrameShape(QFrame::NoFrame);
    view->setAutoFillBackground(false);
    view->viewport()->setAutoFillBackground(false);
    view->document()->setDocumentMargin(0);
    QTextFrameFormat root = view->document()->rootFrame()->frameFormat();
    root.setLeftMargin(kLineFragmentPadding);
    root.setRightMargin(kLineFragmentPadding);
    view->document()->rootFrame()->setFrameFormat(root);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// Calls a function when a widget is resized, without subclassing it. The widget is its parent, so
// the follower goes when the widget does. Returning false lets the widget handle the event as
// usual.
class ResizeFollower : public QObject {
public:
    ResizeFollower(QWidget* widget, std::function<void()> fn) : QObject(widget), fn_(std::move(fn)) {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Resize) fn_();
        return false;
    }

private:
    std::function<void()> fn_;
};

}  // namespace

void qsOnResize(QWidget* widget, std::function<void()> fn) { new ResizeFollower(widget, std::move(fn)); }

QSHypertextViewControllerTextView::QSHypertextViewControllerTextView(QWidget* parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    // Links answer the mouse and the keyboard (Tab to a link, Return to
    // follow it); the text can be neither edited nor given a caret.
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    setCursorWidth(0);
}

void QSHypertextViewControllerTextView::mouseReleaseEvent(QMouseEvent* event) {
    // Stored before the base call, because the base emits anchorClicked during the release and the
    // handler reads this index. A link followed from the keyboard does not come through here and
    // leaves the index as it was.
    lastClickedIndex_ = cursorForPosition(event->position().toPoint()).position();
    QTextBrowser::mouseReleaseEvent(event);
}

// The base has to succeed first, since view() is then used as the text view's parent.
bool QSHypertextViewController::init() {
    if (!QSViewController::init()) return false;
    textView_ = new QSHypertextViewControllerTextView(view());
    prepareTextView(textView_);
    textView_->setGeometry(view()->rect());
    textView_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // A name longer than the line breaks where it must rather than run out of the view.
    QTextOption centred(Qt::AlignHCenter);
    centred.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    textView_->document()->setDefaultTextOption(centred);
    // The display follows the view's size.
    qsOnResize(view(), [text = textView_, v = view()] { text->setGeometry(v->rect()); });
    connect(textView_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        auto index = indexOfAnchor(url);
        if (!index || *index >= linkValues_.size()) return;
        // A negative index is raised to 0, because the conversion to unsigned would turn it into a
        // huge number.
        textViewClickedOnLink(linkValues_[*index], unsigned(std::max(0, textView_->lastClickedCharacterIndex())));
    });
    return true;
}

// Text and values go together: anchors are indexes into linkValues_, and numbering starts again at
// 0 with the next link.
void QSHypertextViewController::clear() {
    textView_->clear();
    linkValues_.clear();
    textView_->viewport()->update();
}

QTextCharFormat QSHypertextViewController::normalTextAttributes() const {
    if (normalAttributes_) return *normalAttributes_;
    QTextCharFormat format;
    format.setFont(smallSystemFont());
    return format;
}

QTextCharFormat QSHypertextViewController::linkedTextAttributesForLinkIndex(std::size_t linkIndex) const {
    QTextCharFormat format;
    if (linkedAttributes_) {
        format = *linkedAttributes_;
    } else {
        format.setFont(smallSystemFont());
        format.setForeground(textView_ ? textView_->palette().link() : QApplication::palette().link());
        format.setFontUnderline(true);
    }
    // Set last, on top of custom attributes too, so a link stays clickable whatever look was
    // chosen for it.
    format.setAnchor(true);
    format.setAnchorHref(anchorForIndex(linkIndex));
    return format;
}

void QSHypertextViewController::appendString(const QString& string, const std::optional<QVariant>& link) {
    QTextCharFormat format;
    if (link) {
        // The value is added first so that its index is the size less one. A link holding a null
        // QVariant is still a link; only an absent one gives plain text.
        linkValues_.push_back(*link);
        format = linkedTextAttributesForLinkIndex(linkValues_.size() - 1);
    } else {
        format = normalTextAttributes();
    }
    // A cursor of its own appends at the end without moving the view's cursor.
    QTextCursor cursor(textView_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(string, format);
}

void QSHypertextViewController::textViewClickedOnLink(const QVariant& value, unsigned characterIndex) {
    // Value and index are stored before the action is sent, so its receiver can read them from the
    // sender. They are stored even when there is no action.
    clickedLinkValue_ = value;
    clickedCharacterIndex_ = characterIndex;
    if (!action_.empty()) QSResponderChain::sendAction(action_, target_, this);
}

// The widest label sets the label column, and values take the width left after the pad. With width
// 300, labels 60 and 80 and a pad of 10, values are 210 wide and start at 90. Value heights 20 and
// 15 with a vertical pad of 5 put the last row at 0 to 15 and the first at 20 to 40, for a total
// height of 40.
QSLabeledLayout qsLayoutLabeledRows(double containerWidth, double horizontalPad, double verticalPad,
                                    const std::vector<QSLabeledRowMetrics>& rows,
                                    const std::function<double(std::size_t, double)>& valueHeight) {
    QSLabeledLayout out;
    for (const auto& r : rows) out.labelColumnWidth = std::max(out.labelColumnWidth, r.labelWidth);
    out.contentWidth = containerWidth - out.labelColumnWidth - horizontalPad;
    out.rows.resize(rows.size());
    double y = 0;
    // Runs from the last row up, because y 0 is the bottom. The test before the decrement ends the
    // loop at row 0, as an unsigned index cannot go below zero.
    for (std::size_t i = rows.size(); i-- > 0;) {
        double h = valueHeight(i, out.contentWidth);
        out.rows[i].value = {containerWidth - out.contentWidth, y, out.contentWidth, h};
        double top = y + h;
        // Label and value share their top edge, so a label stands beside the first line of a value
        // that wraps.
        out.rows[i].label = {0, top - rows[i].labelHeight, out.labelColumnWidth, rows[i].labelHeight};
        out.height = top;
        y = top + verticalPad;
    }
    return out;
}

QSLabeledViewContainer::QSLabeledViewContainer(QWidget* parent) : QSLabeledViewContainer({0, 0, 100, 100}, parent) {}

QSLabeledViewContainer::QSLabeledViewContainer(const QSRect& frame, QWidget* parent)
    : QWidget(parent), liveResizeTimer_(new QTimer(this)) {
    resize(qRound(frame.width), qRound(frame.height));
    // Each change of width restarts the timer, so the notification is posted once, after the
    // changes have paused for the interval.
    liveResizeTimer_->setSingleShot(true);
    liveResizeTimer_->setInterval(kLiveResizeEndDelayMs);
    connect(liveResizeTimer_, &QTimer::timeout, this, [this] {
        QSNotificationCenter::defaultCenter().postNotificationName(QSLabeledViewContainerDidEndLiveResizeNotification,
                                                                   this);
    });
}

void QSLabeledViewContainer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only a change of width re-wraps the rows; the height is the layout's own.
    if (isVisible() && event->oldSize().width() != width()) liveResizeTimer_->start();
}

void QSLabeledViewContainer::addString(const std::optional<QString>& string, const std::optional<QString>& label) {
    addSubview(textViewWithString(string), label);
}

void QSLabeledViewContainer::addLink(const std::optional<QString>& string, const std::optional<QString>& label,
                                     QObject* target, std::string action) {
    addSubview(linkViewWithString(string, target, std::move(action)), label);
}

// Takes ownership of the view by making it a child. A value and its label share one index in
// values_ and labels_, so both lists must grow together.
void QSLabeledViewContainer::addSubview(QWidget* view, const std::optional<QString>& label) {
    // Shown only once laid out.
    view->setParent(this);
    view->hide();
    values_.emplace_back(view);
    labels_.push_back(labelViewWithString(label));
}

// Compares the text shown, so a row added without a label is found under "<unavailable>". With
// duplicate labels the first row wins.
QWidget* QSLabeledViewContainer::subviewWithLabel(const QString& label) const {
    for (std::size_t i = 0; i < labels_.size(); ++i)
        if (labels_[i]->text() == label) return values_[i];
    return nullptr;
}

QSHypertextViewControllerTextView2* QSLabeledViewContainer::textViewWithString(const std::optional<QString>& string) {
    auto* view = new QSHypertextViewControllerTextView2(this);
    prepareTextView(view);
    // A provisional size; layoutSubviews gives the view its real place.
    view->setGeometry(0, 0, width(), 10000);
    QTextCharFormat format;
    format.setFont(smallSystemFont());
    QTextCursor(view->document()).insertText(orUnavailable(string), format);
    view->setFocusPolicy(Qt::NoFocus);  // nothing in it to reach by keyboard
    view->hide();
    return view;
}

QSHypertextViewControllerTextView2* QSLabeledViewContainer::linkViewWithString(const std::optional<QString>& string,
                                                                               QObject* target, std::string action) {
    auto* view = new QSHypertextViewControllerTextView2(this);
    prepareTextView(view);
    view->setGeometry(0, 0, width(), 10000);
    // Target and action are stored first, so the anchor set below can name them by the last index.
    links_.push_back({target, std::move(action)});
    QTextCharFormat format;
    format.setFont(smallSystemFont());
    format.setForeground(view->palette().link());
    format.setFontUnderline(true);
    format.setAnchor(true);
    format.setAnchorHref(anchorForIndex(links_.size() - 1));
    QTextCursor(view->document()).insertText(orUnavailable(string), format);
    connect(view, &QTextBrowser::anchorClicked, this, [this, view](const QUrl& url) { textViewClickedOnLink(view, url); });
    view->hide();
    return view;
}

QLabel* QSLabeledViewContainer::labelViewWithString(const std::optional<QString>& string) {
    auto* label = new QLabel(orUnavailable(string), this);
    label->setGeometry(0, 0, 100, 100);
    label->setFont(smallSystemFont());
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    label->hide();
    return label;
}

// Returns whether the link was one of this container's, not whether an action went out: a link
// without a target returns true and sends nothing.
bool QSLabeledViewContainer::textViewClickedOnLink(QSHypertextViewControllerTextView*, const QUrl& link) {
    auto index = indexOfAnchor(link);
    if (!index || *index >= links_.size()) return false;
    const Link& l = links_[*index];
    if (l.target) QSResponderChain::sendAction(l.action, l.target, this);
    return true;
}

double QSLabeledViewContainer::valueHeight(QWidget* value, double width) const {
    if (auto* text = qobject_cast<QTextEdit*>(value)) {
        // Measured on a copy: the view lays its own document out again to
        // its viewport's width whenever it is resized.
        std::unique_ptr<QTextDocument> copy(text->document()->clone());
        copy->setTextWidth(width);
        // Rounded up, since a fraction of a pixel less could cut off the last line.
        return std::ceil(copy->size().height());
    }
    // Labels and line edits have no document to copy, so their text is measured in a probe with
    // the small system font, not their own. A widget of another kind is accepted by addSubview but
    // raises here, at layout.
    QString string;
    if (auto* label = qobject_cast<QLabel*>(value))
        string = label->text();
    else if (auto* field = qobject_cast<QLineEdit*>(value))
        string = field->text();
    else
        TA_RAISE("Unknown subview type in QSLabeledViewContainer");
    return frameRectForString(string, width).height;
}

// The probe is set up and underlined like a link view, so its height suits links and plain values
// alike. The rectangle is placed against the container's right edge.
QSRect QSLabeledViewContainer::frameRectForString(const QString& string, double contentWidth) const {
    QSHypertextViewControllerTextView2 probe;
    prepareTextView(&probe);
    QTextCharFormat format;
    format.setFont(smallSystemFont());
    format.setFontUnderline(true);
    QTextCursor(probe.document()).insertText(string, format);
    probe.document()->setTextWidth(contentWidth);
    return {width() - contentWidth, 0, contentWidth, std::ceil(probe.document()->size().height())};
}

// The methods that add rows do not call this, so new rows stay hidden until it runs. It changes
// the container's height but never its width, and so does not start the live resize timer.
void QSLabeledViewContainer::layoutSubviews() {
    std::vector<QSLabeledRowMetrics> metrics;
    for (QLabel* label : labels_) {
        QSize hint = label->sizeHint();
        metrics.push_back({double(hint.width()), double(hint.height())});
    }
    QSLabeledLayout layout = qsLayoutLabeledRows(
        width(), horizontalPad_, verticalPad_, metrics,
        [this](std::size_t row, double w) { return values_[row] ? valueHeight(values_[row], w) : 0.0; });
    // The top edge stays where it is; the rows hang from it.
    QRect own(0, 0, width(), qRound(layout.height));
    resize(width(), own.height());
    for (std::size_t i = 0; i < values_.size(); ++i) {
        if (!values_[i]) continue;
        values_[i]->setGeometry(qsToQtRect(layout.rows[i].value, own));
        labels_[i]->setGeometry(qsToQtRect(layout.rows[i].label, own));
        values_[i]->show();
        labels_[i]->show();
    }
}
