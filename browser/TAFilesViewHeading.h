// The strip above one files view's table, and the view's names for where
// it is: the path heading (the connection's name and the folder's path,
// each enclosing folder a link, then the folder's count of items, that it
// is loading, or that it could not be read), the progress indicator beside
// it while the folder loads, the window's title, and the "tamo://" URL of
// a path. In search mode the search view's status stands for the heading.
//
// Owned by its TAFilesViewController, which outlives it; the strip's
// widgets are its main view's. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <QWidget>

class QSHypertextViewController;
class TAFilesViewController;

class TAFilesViewHeading {
public:
    explicit TAFilesViewHeading(TAFilesViewController& view);
    ~TAFilesViewHeading();

    // Takes the strip from the main view and puts the path heading in it;
    // a click on a link calls the view's pathClicked.
    void build(QWidget* mainView);

    QSHypertextViewController* pathViewController() const { return pathViewController_.get(); }
    // The strip of the path heading (hidden in search mode).
    QWidget* pathViewControllerEnclosure() const { return pathViewControllerEnclosure_; }
    QProgressBar* progressIndicator() const { return progressIndicator_; }
    void setProgressRunning(bool running);

    // The heading's plain text (what the user reads).
    QString headingText() const;
    // From the shown listing; a folder that could not be read says so and
    // leaves the table empty.
    void updateHeading();
    // The heading after the connection closed.
    void showDisconnected();
    // The path of the link clicked last; none for a link of no path (a beep).
    std::optional<std::string> clickedPath() const;

    QString windowTitle() const;
    void updateWindowTitle();
    // "tamo://user@host:port/path/": each part percent-escaped on its own.
    std::string urlStringIncludingUsername(bool includeUsername, const std::optional<std::string>& relativePath) const;

private:
    TAFilesViewController& view_;
    QPointer<QProgressBar> progressIndicator_;
    QPointer<QWidget> pathViewControllerEnclosure_;
    std::unique_ptr<QSHypertextViewController> pathViewController_;
};
