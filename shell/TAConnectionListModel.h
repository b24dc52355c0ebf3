// A table of connections to pick from: one row per (host, user) pair, in the
// order the source gives them (the recent connections, the favourites).
// The model keeps a copy of the rows and takes them again from its source
// on reload(); it owns no connection state. Main thread only.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include <QAbstractTableModel>
#include <QString>

class TAFavorites;

class TAConnectionListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Row {
        QString host;
        QString user;
    };
    using Source = std::function<std::vector<Row>()>;

    explicit TAConnectionListModel(Source source, QObject* parent = nullptr);
    // The rows of the favourites in `favorites` (none when it is null).
    static std::vector<Row> rowsOfFavorites(const TAFavorites* favorites);

    // Takes the rows again from the source.
    void reload();
    const Row* rowAt(int row) const;
    // The rows' text is greyed while the dialog is busy.
    void setEnabled(bool enabled);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    Source source_;
    std::vector<Row> rows_;
    bool enabled_ = true;
};
