// Text displays with clickable links. QSHypertextViewController shows one
// centred line made of runs, some of them links (the files view's path
// heading); QSLabeledViewContainer shows rows of a right-aligned label and a
// value wrapped to the remaining width (the information sections).
//
// Link values are kept by the displays themselves (owned copies; objects only
// through QPointer), never inside the text, so a click always reports the
// value that was appended and never one whose owner has gone. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QTextBrowser>
#include <QTextCharFormat>
#include <QVariant>

#include "interface-kit/QSGeometry.h"
#include "interface-kit/QSViewController.h"

class QLabel;
class QTimer;

// Calls fn after every resize of the widget, for as long as the widget lives.
void qsOnResize(QWidget* widget, std::function<void()> fn);

// A read-only text view that draws no caret and shows the pointing hand over
// links; it tells which character a click landed on, and never follows a
// link itself.
class QSHypertextViewControllerTextView : public QTextBrowser {
    Q_OBJECT
public:
    explicit QSHypertextViewControllerTextView(QWidget* parent = nullptr);
    bool shouldDrawInsertionPoint() const { return false; }
    // The character under the last mouse release, -1 before any.
    int lastClickedCharacterIndex() const { return lastClickedIndex_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int lastClickedIndex_ = -1;
};

// The same for the container's values.
class QSHypertextViewControllerTextView2 : public QSHypertextViewControllerTextView {
    Q_OBJECT
public:
    using QSHypertextViewControllerTextView::QSHypertextViewControllerTextView;
};

class QSHypertextViewController : public QSViewController {
    Q_OBJECT
public:
    QSHypertextViewControllerTextView* textView() const { return textView_; }

    // Empties the text and forgets the link values of the runs it held.
    void clear();
    // Appends a run; with a link value the run is a link that reports it.
    void appendString(const QString& string, const std::optional<QVariant>& link = std::nullopt);

    QTextCharFormat normalTextAttributes() const;
    void setNormalTextAttributes(std::optional<QTextCharFormat> attributes) { normalAttributes_ = std::move(attributes); }
    // The attributes of a link run whose value is the `linkIndex`th kept one.
    QTextCharFormat linkedTextAttributesForLinkIndex(std::size_t linkIndex) const;
    void setLinkedTextAttributes(std::optional<QTextCharFormat> attributes) { linkedAttributes_ = std::move(attributes); }

    QObject* target() const { return target_; }
    void setTarget(QObject* target) { target_ = target; }
    const std::string& action() const { return action_; }
    void setAction(std::string action) { action_ = std::move(action); }

    const QVariant& clickedLinkValue() const { return clickedLinkValue_; }
    void setClickedLinkValue(QVariant value) { clickedLinkValue_ = std::move(value); }
    unsigned clickedCharacterIndex() const { return clickedCharacterIndex_; }
    // Link values of the runs now shown.
    std::size_t linkCount() const { return linkValues_.size(); }

    // Records the value and index; sends the action (sender: the controller).
    void textViewClickedOnLink(const QVariant& value, unsigned characterIndex);

protected:
    friend class QSViewController;
    bool init() override;

private:
    QSHypertextViewControllerTextView* textView_ = nullptr;  // a child of view
    std::optional<QTextCharFormat> normalAttributes_, linkedAttributes_;
    QPointer<QObject> target_;
    std::string action_;
    QVariant clickedLinkValue_;
    unsigned clickedCharacterIndex_ = 0;
    std::vector<QVariant> linkValues_;  // the values of the runs shown, by the index in their anchor
};

// One row of the container, as the layout sees it.
struct QSLabeledRowMetrics {
    double labelWidth = 0, labelHeight = 0;
};
struct QSLabeledRowFrames {
    QSRect label, value;
};
struct QSLabeledLayout {
    double labelColumnWidth = 0, contentWidth = 0, height = 0;
    std::vector<QSLabeledRowFrames> rows;  // in row order
};
// Lays rows out in the container's coordinates (origin bottom left, y up):
// labels right-aligned in a column as wide as the widest, values at the
// right in the width left after the column and `horizontalPad`, rows stacked
// from the bottom with `verticalPad` between them, each label level with the
// top of its value. `valueHeight(row, contentWidth)` measures a value wrapped
// to the content width.
QSLabeledLayout qsLayoutLabeledRows(double containerWidth, double horizontalPad, double verticalPad,
                                    const std::vector<QSLabeledRowMetrics>& rows,
                                    const std::function<double(std::size_t, double)>& valueHeight);

// Posted (object: the container) when a series of changes of its width has
// ended, so its owner can lay the rows out again.
inline constexpr const char* QSLabeledViewContainerDidEndLiveResizeNotification =
    "QSLabeledViewContainerDidEndLiveResizeNotification";

class QSLabeledViewContainer : public QWidget {
    Q_OBJECT
public:
    // A resize series counts as ended this long after its last resize.
    static constexpr int kLiveResizeEndDelayMs = 100;

    explicit QSLabeledViewContainer(QWidget* parent = nullptr);
    QSLabeledViewContainer(const QSRect& frame, QWidget* parent);

    void addString(const std::optional<QString>& string, const std::optional<QString>& label);
    // The link sends `action` to the target with the container as sender;
    // a target that has gone is not called.
    void addLink(const std::optional<QString>& string, const std::optional<QString>& label, QObject* target,
                 std::string action);
    // The value must be a text field (QLabel, QLineEdit) or a text view (QTextEdit).
    void addSubview(QWidget* view, const std::optional<QString>& label);
    QWidget* subviewWithLabel(const QString& label) const;

    // Places every row and sets the container's height (its top edge stays).
    void layoutSubviews();
    // The frame of a link value for the string at that width, in the
    // container's own coordinates.
    QSRect frameRectForString(const QString& string, double contentWidth) const;

    QSHypertextViewControllerTextView2* textViewWithString(const std::optional<QString>& string);
    QSHypertextViewControllerTextView2* linkViewWithString(const std::optional<QString>& string, QObject* target,
                                                           std::string action);
    QLabel* labelViewWithString(const std::optional<QString>& string);

    double horizontalPad() const { return horizontalPad_; }
    void setHorizontalPad(double pad) { horizontalPad_ = pad; }
    double verticalPad() const { return verticalPad_; }
    void setVerticalPad(double pad) { verticalPad_ = pad; }

    std::size_t rowCount() const { return values_.size(); }
    QLabel* labelAt(std::size_t row) const { return labels_[row]; }
    QWidget* valueAt(std::size_t row) const { return values_[row]; }

    // Sends a link row's action; answers whether the link was one of ours.
    bool textViewClickedOnLink(QSHypertextViewControllerTextView* view, const QUrl& link);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Link {
        QPointer<QObject> target;
        std::string action;
    };
    double valueHeight(QWidget* value, double width) const;

    std::vector<QPointer<QWidget>> values_;  // children once laid out
    std::vector<QLabel*> labels_;            // children
    std::vector<Link> links_;                // by the index in a link value's anchor
    double horizontalPad_ = 0;
    double verticalPad_ = 4.0;
    QTimer* liveResizeTimer_;
};
