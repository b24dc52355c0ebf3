// The base of the connection-bound view controllers (the remote folder
// view, the older task list). It adds the controller's top view, a toolbar
// from the definition named after the class (items in the connection's
// colour variant), an in-window toolbar for a controller that shares its
// window, a loading image over the view, the heading image (a word in the
// connection's colour), and the rule that its interface items are enabled
// only while the connection is connected.
//
// Main thread only. The main view belongs to the window that embeds it;
// the toolbar manager and the loading view belong to the controller.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include "browser/TAAbstractConnectionClient.h"
#include "interface-kit/QSToolbarManager.h"
#include "interface-kit/QSToolbarView.h"

class QSToolbarItem;

class TAAbstractUIController : public TAAbstractConnectionClient {
    Q_OBJECT
public:
    // The smallest size of the main view.
    static constexpr double kMinWidth = 160.0;
    static constexpr double kMinHeight = 200.0;
    // The in-window toolbar's height.
    static constexpr int kEmbeddedToolbarHeight = 24;
    // The identifier of the toolbar item that shows the heading.
    static constexpr const char* kHeadingItemIdentifier = "Heading";

    explicit TAAbstractUIController(std::shared_ptr<TAConnection> connection, QObject* parent = nullptr);
    ~TAAbstractUIController() override;

    QWidget* mainView() const { return mainView_; }
    void setMainView(QWidget* view) { mainView_ = view; }
    QWidget* initialFirstResponder() const { return initialFirstResponder_; }
    void setInitialFirstResponder(QWidget* view) { initialFirstResponder_ = view; }
    // The window of the main view.
    QWidget* window() const;
    virtual double minWidth() const { return kMinWidth; }
    virtual double minHeight() const { return kMinHeight; }

    // Hooks of the hosting window controller.
    virtual void windowDidLoad() {}
    virtual void windowDidShowForTheFirstTime() {}
    virtual void viewWillStartLiveResize(QObject* sender) { (void)sender; }
    virtual void viewDidEndLiveResize(QObject* sender) { (void)sender; }

    // Enabled exactly while the connection is connected, for every item.
    Q_INVOKABLE virtual bool validateUserInterfaceItem(const QString& action, QObject* item);
    // A harmless action for items that only display.
    Q_INVOKABLE void doNothing(QObject* sender) { (void)sender; }

    // The text of the heading; none in the base.
    virtual std::optional<std::string> baseNameOfHeadingImage() const { return std::nullopt; }
    // The heading in the connection's colour; null without a heading text.
    virtual QImage headingImage() const;

    // The toolbar definition's name: the class name unless a subclass says otherwise.
    virtual std::string toolbarIdentifier() const { return metaObject()->className(); }
    // Loaded on first use; nullptr when no definition has the identifier.
    QSToolbarManager* toolbarManager();
    void setToolbarManager(std::unique_ptr<QSToolbarManager> manager);
    // Makes the in-window toolbar (as wide as the main view, kEmbeddedToolbarHeight
    // tall) for a controller that is not standalone; placing it is the subclass's.
    void setupToolbar();
    void setupToolbarOnMainThread();
    QSToolbarView* embeddedToolbar() const { return embeddedToolbar_; }
    void setEmbeddedToolbar(QSToolbarView* view) { embeddedToolbar_ = view; }
    bool isStandalone() const { return isStandalone_; }
    void setIsStandalone(bool standalone) { isStandalone_ = standalone; }
    // Sets the heading item's image; false for any other item (subclasses
    // handle theirs and then call this). The toolbar items' update selector.
    virtual bool updateToolbarItem(QSToolbarItem* item);
    Q_INVOKABLE void updateToolbarItem(QObject* sender);

    // The image "Loading" over the whole main view, made on first use.
    QLabel* loadingView();
    void setLoading(bool loading);

    // Lets go of the toolbar's target and items so the controller can go.
    void breakRetainCycles();

protected:
    void loadToolbarManager();

private:
    QPointer<QWidget> mainView_;
    QPointer<QWidget> initialFirstResponder_;
    std::unique_ptr<QSToolbarManager> toolbarManager_;
    bool toolbarManagerLoaded_ = false;
    QPointer<QSToolbarView> embeddedToolbar_;  // a child of the main view
    bool isStandalone_ = false;
    QPointer<QLabel> loadingView_;  // a child of the main view, hidden while not loading
};
