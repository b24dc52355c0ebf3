/*
 * Draws list rows through one hidden form and turns mouse events over them into button clicks. A
 * row is drawn or hit-tested in a fixed order: the caller fills the form, calls layOut, then
 * render, buttonRect or buttonAt, which read whatever row the form last held. The view keeps one
 * hovered and one pressed pair of row and button. Mouse events change these pairs and repaint the
 * rows concerned, and hoveredButtonOf and pressedButtonOf give them back for drawing.
 */
#include "shell/TAFormRowsView.h"

#include <QLayout>
#include <QMouseEvent>
#include <QPainter>

// ---- The painter ----

void TAFormRowPainter::setForm(QWidget* form, std::vector<QAbstractButton*> buttons, QWidget* owner) {
    form_ = form;
    buttons_.assign(buttons.begin(), buttons.end());
    if (!form_) return;
    form_->setParent(owner);
    // A child that is not explicitly hidden would be shown along with its owner.
    form_->hide();
}

void TAFormRowPainter::layOut(QSize size, int hovered, int pressed) const {
    if (!form_) return;
    for (int b = 0; b < int(buttons_.size()); ++b) {
        QAbstractButton* button = buttons_[std::size_t(b)];
        if (!button) continue;
        // The hidden form gets no pointer events, so the hover look is set by hand. Every live
        // button is set either way, which clears what the previous row left behind.
        button->setAttribute(Qt::WA_UnderMouse, b == hovered);
        button->setDown(b == pressed);
    }
    if (form_->size() != size) form_->resize(size);
    // A hidden form's layout is not brought up to date by itself. Without this the buttons could
    // keep the places they had for the previous row, even at an unchanged size.
    if (form_->layout()) form_->layout()->activate();
}

QPixmap TAFormRowPainter::render(qreal devicePixelRatio) const {
    if (!form_ || form_->size().isEmpty()) return {};
    // The pixmap is sized in device pixels: a 400 by 50 form at ratio 2 gives 800 by 100 pixels,
    // still drawn as 400 by 50.
    QPixmap image(form_->size() * devicePixelRatio);
    image.setDevicePixelRatio(devicePixelRatio);
    // A form that paints no background of its own shows its window colour, as it would in a window.
    image.fill(form_->palette().color(form_->backgroundRole()));
    form_->render(&image);
    return image;
}

QRect TAFormRowPainter::buttonRect(int button) const {
    if (!form_ || button < 0 || button >= int(buttons_.size())) return {};
    QAbstractButton* b = buttons_[std::size_t(button)];
    // isVisible would be false for every button, as the form itself is hidden; isVisibleTo asks
    // whether the button would show if the form did.
    return b && b->isVisibleTo(form_) ? b->geometry() : QRect();
}

int TAFormRowPainter::buttonAt(QPoint pos) const {
    for (int b = 0; b < int(buttons_.size()); ++b)
        if (buttonRect(b).contains(pos)) return b;
    return kNoButton;
}

// ---- The view ----

TAFormRowsView::TAFormRowsView(QWidget* parent) : QListView(parent) {
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, move events come only while a mouse button is held, and nothing would show
    // as hovered.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
}

int TAFormRowsView::hoveredButtonOf(const QModelIndex& index) const {
    return index.isValid() && index == hoverIndex_ ? hoverButton_ : kNoButton;
}

int TAFormRowsView::pressedButtonOf(const QModelIndex& index) const {
    return index.isValid() && index == pressIndex_ && hoverIndex_ == pressIndex_ && hoverButton_ == pressButton_
               ? pressButton_
               : kNoButton;
}

void TAFormRowsView::pressedBesideButtons(const QModelIndex&, QPoint) {}

void TAFormRowsView::repaintRow(const QModelIndex& index) {
    if (index.isValid()) viewport()->update(visualRect(index));
}

void TAFormRowsView::setHover(const QModelIndex& index, int button) {
    if (index == hoverIndex_ && button == hoverButton_) return;
    // The old index is copied before it is overwritten, so that the row losing the hover is
    // repainted too.
    const QModelIndex old = hoverIndex_;
    hoverIndex_ = index;
    hoverButton_ = button;
    repaintRow(old);
    repaintRow(index);
}

void TAFormRowsView::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    if (event->button() != Qt::LeftButton || !index.isValid()) return;
    const int button = buttonAt(index, pos);
    if (button == kNoButton) return pressedBesideButtons(index, pos);
    if (!buttonEnabled(index, button)) return;
    // The index is persistent: if a row above goes while the button is held, it follows its row,
    // and if the row itself goes, it turns invalid.
    pressIndex_ = index;
    pressButton_ = button;
    setHover(index, button);
    repaintRow(index);
}

void TAFormRowsView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    setHover(index, index.isValid() ? buttonAt(index, pos) : kNoButton);
}

void TAFormRowsView::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const QModelIndex pressed = pressIndex_;
    const int button = pressButton_;
    // The press is cleared before any return and before buttonClicked, so a handler that changes
    // the rows finds no press left over.
    pressIndex_ = QPersistentModelIndex();
    pressButton_ = kNoButton;
    repaintRow(pressed);
    if (!pressed.isValid() || button == kNoButton) return;
    if (indexAt(pos) != pressed || buttonAt(pressed, pos) != button) return;
    buttonClicked(pressed, button);
}

bool TAFormRowsView::viewportEvent(QEvent* event) {
    // No move event follows once the pointer is outside, so the last hovered button would stay
    // lit.
    if (event->type() == QEvent::Leave) setHover({}, kNoButton);
    return QListView::viewportEvent(event);
}
