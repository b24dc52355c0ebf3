// Lists whose rows are drawn through one hidden form: a row costs no widget
// of its own however many there are. TAFormRowPainter lays the one form
// out at a row's size, with one of its buttons shown hovered or pressed,
// and renders it, and tells where the form's buttons sit; TAFormRowsView
// tracks the pointer over the rows' buttons, draws them hovered and
// pressed, and reports a click to its subclass. The transfers window and
// the file-operation window are made of these.
//
// Main thread only.
#pragma once

#include <vector>

#include <QAbstractButton>
#include <QListView>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QPointer>

class TAFormRowPainter {
public:
    static constexpr int kNoButton = -1;

    // Takes the form, a hidden child of `owner` from now on (it takes the
    // owner's font and palette and goes with it), and its buttons in order.
    void setForm(QWidget* form, std::vector<QAbstractButton*> buttons, QWidget* owner);
    QWidget* form() const { return form_; }
    bool isValid() const { return form_ != nullptr; }

    // Lays the form, already showing the row, out at `size`, with the
    // buttons at those places hovered and pressed (kNoButton: none).
    void layOut(QSize size, int hovered = kNoButton, int pressed = kNoButton) const;
    // The form as last laid out.
    QPixmap render(qreal devicePixelRatio) const;
    // Where a shown button sits in the form as last laid out (empty when hidden).
    QRect buttonRect(int button) const;
    // The shown button at `pos` in the form as last laid out, or kNoButton.
    int buttonAt(QPoint pos) const;

private:
    QPointer<QWidget> form_;
    std::vector<QPointer<QAbstractButton>> buttons_;
};

class TAFormRowsView : public QListView {
    Q_OBJECT
public:
    static constexpr int kNoButton = TAFormRowPainter::kNoButton;

    explicit TAFormRowsView(QWidget* parent = nullptr);

    // The hovered and pressed button of a row (kNoButton: none). A pressed
    // button shows pressed only while the pointer is still over it.
    int hoveredButtonOf(const QModelIndex& index) const;
    int pressedButtonOf(const QModelIndex& index) const;

protected:
    // The shown button of the row at `pos` (viewport coordinates), or kNoButton.
    virtual int buttonAt(const QModelIndex& index, QPoint pos) const = 0;
    virtual bool buttonEnabled(const QModelIndex& index, int button) const = 0;
    // An enabled button was pressed and released over itself.
    virtual void buttonClicked(const QModelIndex& index, int button) = 0;
    // The left button went down on a row beside its buttons.
    virtual void pressedBesideButtons(const QModelIndex& index, QPoint pos);

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void repaintRow(const QModelIndex& index);

private:
    void setHover(const QModelIndex& index, int button);

    QPersistentModelIndex hoverIndex_, pressIndex_;
    int hoverButton_ = kNoButton;
    int pressButton_ = kNoButton;
};
