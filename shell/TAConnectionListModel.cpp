/*
 * Answers a view's queries from a private copy of (host, user) rows. The source function runs once
 * on construction and again on each reload, inside a model reset so that attached views drop their
 * old indexes. The disabled state changes only the text colour, not which rows can be read.
 */
#include "shell/TAConnectionListModel.h"

#include <QApplication>
#include <QPalette>

#include "session/TAShortcut.h"
#include "shell/TAFavorites.h"

TAConnectionListModel::TAConnectionListModel(Source source, QObject* parent)
    : QAbstractTableModel(parent), source_(std::move(source)) {
    reload();
}

std::vector<TAConnectionListModel::Row> TAConnectionListModel::rowsOfFavorites(const TAFavorites* favorites) {
    std::vector<Row> rows;
    if (favorites)
        for (const auto& f : favorites->values()) {
            // The port after the host, as the recent list shows it.
            std::string text = f->summaryTextWithoutUsername();
            // The port is put in right behind the display name, which counts on the summary text
            // starting with that name. With the name "studio" and port 2222, ":2222" goes in at
            // offset 6.
            if (const auto port = f->port(); port && *port != 22 && !f->isRendezvousShortcut())
                text.insert(f->displayName().size(), ":" + std::to_string(*port));
            rows.push_back({QString::fromStdString(text), QString::fromStdString(f->username().value_or(""))});
        }
    return rows;
}

void TAConnectionListModel::reload() {
    beginResetModel();
    rows_ = source_ ? source_() : std::vector<Row>{};
    endResetModel();
}

const TAConnectionListModel::Row* TAConnectionListModel::rowAt(int row) const {
    if (row < 0 || row >= int(rows_.size())) return nullptr;
    return &rows_[std::size_t(row)];
}

void TAConnectionListModel::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    // An empty model has no valid corner indexes to report, so the signal is sent only when there
    // are rows.
    if (!rows_.empty()) emit dataChanged(index(0, 0), index(int(rows_.size()) - 1, 1), {Qt::ForegroundRole});
}

int TAConnectionListModel::rowCount(const QModelIndex& parent) const {
    // A row has no children, so a valid parent gives 0, as Qt expects of a table model.
    return parent.isValid() ? 0 : int(rows_.size());
}

int TAConnectionListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant TAConnectionListModel::data(const QModelIndex& index, int role) const {
    const Row* row = index.isValid() ? rowAt(index.row()) : nullptr;
    if (!row) return {};
    if (role == Qt::DisplayRole) return index.column() == 0 ? row->host : row->user;
    if (role == Qt::ForegroundRole && !enabled_)
        return QApplication::palette().brush(QPalette::Disabled, QPalette::Text);
    return {};
}

QVariant TAConnectionListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == 0 ? tr("Computer") : tr("User");
}
