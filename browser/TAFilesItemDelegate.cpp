/*
 * Adjusts what the standard delegate draws for a directory listing's date and label columns. The
 * base class calls initStyleOption while painting and measuring, so the text set there is both
 * drawn and sized; paint then adds the label's dot on top. drawnRect shares labelColor and
 * labelDot with paint, so the area it reports matches the dot. Cells of other models keep the
 * standard look.
 */
#include "browser/TAFilesItemDelegate.h"

#include <algorithm>
#include <optional>

#include <QDateTime>
#include <QPainter>
#include <QStyle>

#include "browser/TADirectoryListing.h"
#include "browser/TADirectoryListingModel.h"
#include "browser/TAListingOrder.h"

namespace {

bool isDateColumn(const std::string& column) {
    return column == TAColumn::DateModified || column == TAColumn::DateCreated || column == TAColumn::DateUploaded;
}

QColor labelColor(int label) {
    static const QColor colors[] = {{},           {150, 150, 150}, {120, 190, 80},  {180, 120, 200},
                                    {90, 150, 230}, {240, 210, 70},  {235, 90, 80},  {245, 160, 60}};
    // Slot 0 is a filler so that a label indexes its own colour. Labels outside 1 to 7 give an
    // invalid colour, which callers take as no dot.
    return label > 0 && label < 8 ? colors[label] : QColor();
}

// The label's dot, centred in its cell.
QRect labelDot(const QRect& cell) {
    // A cell 22 high gets a dot of 14; one 10 high gets the minimum of 6, not 2.
    const int side = std::max(6, cell.height() - 8);
    QRect dot(0, 0, side, side);
    dot.moveCenter(cell.center());
    return dot;
}

}  // namespace

void TAFilesItemDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    auto* model = qobject_cast<const TADirectoryListingModel*>(index.model());
    if (!model || index.column() < 0 || std::size_t(index.column()) >= model->columns().size()) return;
    const std::string& column = model->columns()[std::size_t(index.column())];
    if (column == TAColumn::Label) {
        // The cell's data is the label's number, which would otherwise show as text under the dot.
        option->text.clear();
        return;
    }
    if (!isDateColumn(column)) return;
    auto item = model->itemAt(index.row());
    if (!item) return;
    std::optional<TADate> date;
    // The date is copied out inside readingItems and formatted only afterwards, which keeps the
    // reading short.
    model->listing()->readingItems([&] {
        date = column == TAColumn::DateModified  ? item->modificationDate()
               : column == TAColumn::DateCreated ? item->creationDate()
                                                 : item->dateUploaded();
        return 0;
    });
    // The count is taken as milliseconds, so TADate must tick in milliseconds. An item without a
    // date gets an empty cell.
    option->text = date ? style_->format(QDateTime::fromMSecsSinceEpoch(date->time_since_epoch().count())) : QString();
}

void TAFilesItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyledItemDelegate::paint(painter, option, index);
    auto* model = qobject_cast<const TADirectoryListingModel*>(index.model());
    if (!model || std::size_t(index.column()) >= model->columns().size()) return;
    if (model->columns()[std::size_t(index.column())] != TAColumn::Label) return;
    const QColor color = labelColor(index.data().toInt());
    if (!color.isValid()) return;
    const QRect dot = labelDot(option.rect);
    // The view uses the same painter for other cells, so pen, brush and hint must be put back.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(color.darker(130));
    painter->setBrush(color);
    painter->drawEllipse(dot);
    painter->restore();
}

QRect TAFilesItemDelegate::drawnRect(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    auto* model = qobject_cast<const TADirectoryListingModel*>(index.model());
    if (model && index.column() >= 0 && std::size_t(index.column()) < model->columns().size() &&
        model->columns()[std::size_t(index.column())] == TAColumn::Label)
        return labelColor(index.data().toInt()).isValid() ? labelDot(option.rect) : QRect();
    const QVariant aligned = index.data(Qt::TextAlignmentRole);
    const Qt::Alignment alignment =
        aligned.isValid() ? aligned.value<Qt::Alignment>() : Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter);
    // In a cell 200 wide with contents 80 wide, left alignment covers the first 80 pixels, or the
    // last 80 in a right-to-left layout.
    return QStyle::alignedRect(option.direction, QStyle::visualAlignment(option.direction, alignment),
                               sizeHint(option, index), option.rect);
}
