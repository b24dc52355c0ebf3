// The window that carries the application's menus while no connection
// window does: the program's name and version under its menu bar. Closing
// it is a quit request (with the quit confirmation).
//
// Main thread only; made by main.
#pragma once

#include <functional>

#include <QMainWindow>

class TAMainMenu;

class TAMainWindow : public QMainWindow {
    Q_OBJECT
public:
    // `quitRequest` runs when the window is closed; the window stays when it does not quit.
    explicit TAMainWindow(std::function<void()> quitRequest);
    ~TAMainWindow() override;
    TAMainMenu* mainMenu() const { return mainMenu_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> quitRequest_;
    TAMainMenu* mainMenu_ = nullptr;
    class QLabel* connections_ = nullptr;

    void updateConnectionsList();
};
