// The favourites window: the user's favourite connections in a table, with
// Add, Edit (also a double click on a row), Delete (after a confirmation)
// and Connect. Editing happens on a sheet that works on a copy of the
// favourite (or a new shortcut), so Cancel leaves the favourites as they
// were; Save replaces the favourite by the copy.
//
// One window, made and kept by the application's services object
// (TAApplicationServices::favoritesWindow), whose favourites it shows and
// whose delegate opens the connections.
// Main thread only.
#pragma once

#include <memory>
#include <vector>

#include <QDialog>
#include <QPointer>
#include <QTableView>

#include "interface-kit/QSWindowController.h"

class TAApplicationServices;
class TAConnectionListModel;
class TAFavorites;
class TAShortcut;

class FavoritesWindowController : public QSWindowController {
    Q_OBJECT
public:
    static constexpr const char* kDeleteConfirmationIdentifier = "delete confirmation sheet";
    static constexpr const char* kPlaceholderHostname = "mac.example.com";

    explicit FavoritesWindowController(TAApplicationServices& services);
    ~FavoritesWindowController() override;

    void windowWillShowForTheFirstTime() override;

    Q_INVOKABLE void addFavorite(QObject* sender = nullptr);
    Q_INVOKABLE void editSelectedFavorite(QObject* sender = nullptr);
    Q_INVOKABLE void deleteSelectedFavorite(QObject* sender = nullptr);
    Q_INVOKABLE void connectViaSelectedFavorite(QObject* sender = nullptr);
    Q_INVOKABLE void editSheetSaveButtonPressed(QObject* sender = nullptr);
    Q_INVOKABLE void editSheetCancelButtonPressed(QObject* sender = nullptr);

    QTableView* favoritesTable() const { return favoritesTable_; }
    QDialog* editSheet() const { return editSheet_; }
    const std::shared_ptr<TAShortcut>& editSheetShortcut() const { return editSheetShortcut_; }

protected:
    void windowDidLoad() override;
    void windowWillClose() override;

private:
    std::vector<std::shared_ptr<TAShortcut>> selectedFavorites() const;
    void beginEditSheet();
    // Edit, Delete and Connect act on the selection: off without one.
    void updateButtons();
    TAFavorites* favorites() const { return favorites_.get(); }

    TAApplicationServices& services_;
    const std::shared_ptr<TAFavorites> favorites_;  // the services' list, kept while the window lives
    QPointer<QTableView> favoritesTable_;
    TAConnectionListModel* model_ = nullptr;
    QPointer<QDialog> editSheet_;
    std::shared_ptr<TAShortcut> originalShortcutBeingEdited_;
    std::shared_ptr<TAShortcut> editSheetShortcut_;
    bool editSheetShortcutIsBonjourBased_ = false;
};
