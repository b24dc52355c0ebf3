// The base of every window that belongs to one connection (files,
// information, transfers, task, conflict, connect-dialog and partial-file
// windows): it holds the connection and follows it through the
// connection's own notifications until the connection announces that it
// will exit, draws the window's heading in the connection's colour, and
// loads the window's toolbar from the definition named after its class.
//
// Main thread only. Make subclasses with QSWindowController::controller<T>(connection).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QImage>

#include "interface-kit/QSToolbarManager.h"
#include "interface-kit/QSWindowController.h"
#include "session/TAConnection.h"

class QSToolbarItem;

class TAWindowController : public QSWindowController, public TAConnectionObserver {
    Q_OBJECT
public:
    static constexpr const char* kHeadingItemIdentifier = "Heading";

    // A window of the nib named after the class (or `nibName`) for the connection.
    explicit TAWindowController(std::shared_ptr<TAConnection> connection, std::optional<std::string> nibName = {});
    ~TAWindowController() override;

    std::string nibName() const override { return nibName_ ? *nibName_ : QSWindowController::nibName(); }

    const std::shared_ptr<TAConnection>& connection() const { return connection_; }
    // Leaves the old connection's notifications and observes the new one's;
    // the same connection again does nothing.
    void setConnection(std::shared_ptr<TAConnection> connection);
    void tamoConnectionWillExit(TAConnection& connection) override;

    // The heading's text; subclasses give theirs.
    virtual std::optional<std::string> baseNameOfHeadingImage() const { return std::string("Stupid Programmer"); }
    // The heading in the connection's colour; null without a heading text.
    virtual QImage headingImage() const;

    // Loads the window's toolbar definition, with items in the
    // connection's colour variant; nothing without a definition.
    void createToolbarManager();
    QSToolbarManager* toolbarManager() const { return toolbarManager_.get(); }
    void setToolbarManager(std::unique_ptr<QSToolbarManager> manager) { toolbarManager_ = std::move(manager); }
    // The definition's name: the class name unless a subclass says otherwise.
    virtual std::string toolbarIdentifier() const { return className(); }

    Q_INVOKABLE void doNothing(QObject* sender) { (void)sender; }
    // Sets the heading item's image; false for any other item.
    virtual bool updateToolbarItem(QSToolbarItem* item);
    Q_INVOKABLE void updateToolbarItem(QObject* sender);

private:
    std::optional<std::string> nibName_;
    std::shared_ptr<TAConnection> connection_;
    std::unique_ptr<QSToolbarManager> toolbarManager_;
};
