// The information window in the manner of the Finder's: a column of
// sections, each a title line with a disclosure triangle over a body of its
// own, opened and closed one by one; the window grows and shrinks with them
// (its top edge stays), the user may change only its width (260 to 520),
// and which sections are open is remembered ("fileInfoWindowDisclosureStates").
//
// Sections stack downward in the column's document view (top-left origin).
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QImage>
#include <QPointer>

#include "interface-kit/QSHypertextView.h"
#include "interface-kit/QSViewController.h"
#include "interface-kit/QSWindowController.h"

class QAbstractButton;
class QLabel;
class QProgressBar;
class QScrollArea;
class QSStackedDisclosableViewController;

inline constexpr const char* QSDisclosableViewControllerDidChangeDisclosureStateNotification =
    "QSDisclosableViewControllerDidChangeDisclosureStateNotification";
inline constexpr const char* kFileInfoWindowDisclosureStatesKey = "fileInfoWindowDisclosureStates";

// Label and value rows of a section, in the order shown.
using QSDisplayDictionary = std::vector<std::pair<QString, QString>>;

// Frames of sections of these heights stacked downward from y 0 at that
// width (top-left origin); the last element's bottom is the column's height.
std::vector<QSRect> qsStackedSectionFrames(const std::vector<double>& heights, double width);

class QSDisclosableViewController : public QSViewController {
    Q_OBJECT
public:
    static constexpr const char* kFrameNib = "QSDisclosableView";
    // Height of the placeholder's strip at the top of the body while loading.
    static constexpr double kPlaceholderHeight = 60;

    std::vector<std::string> nibNames() const override;
    // The class name without "Controller"; empty: the frame alone.
    virtual std::string embeddedViewNibName() const { return qsNibNameForClassName(className()); }
    void awakeFromNib() override;

    QSStackedDisclosableViewController* owningStackController() const { return owningStack_; }
    void setOwningStackController(QSStackedDisclosableViewController* stack) { owningStack_ = stack; }
    QObject* fileProperties() const { return fileProperties_; }
    virtual void setFileProperties(QObject* properties) { fileProperties_ = properties; }

    Q_INVOKABLE void disclosureButtonClicked(QObject* sender);
    bool isDisclosed() const { return isDisclosed_; }
    void setDisclosed(bool disclosed);
    bool isLoading() const { return isLoading_; }
    void setIsLoading(bool loading);
    // The open section's size; ignored (and logged) while closed.
    void setSize(QSSize size);

    QSSize collapsedSize() const { return collapsedSize_; }
    QSSize disclosedSize() const { return disclosedSize_; }
    QWidget* embeddedViewEnclosure() const { return enclosure_; }
    QWidget* embeddedView() const { return embeddedView_; }
    void setEmbeddedView(QWidget* view);
    QWidget* loadingPlaceholderView() const { return placeholder_; }
    QString title() const;
    void setTitle(const QString& title);
    void setBottomLineHidden(bool hidden);
    bool isBottomLineHidden() const;

protected:
    friend class QSViewController;
    // A section without a title line has no triangle either: it is always
    // open (the icon and name at the top of the window).
    virtual bool hasTitleLine() const { return true; }
    // Places the title line, body and separator in the section's view.
    void layoutFrame();
    void setDisclosedSizeFromEmbeddedView();

private:
    QSStackedDisclosableViewController* owningStack_ = nullptr;  // the column holds us
    QPointer<QObject> fileProperties_;
    bool isDisclosed_ = false;
    bool isLoading_ = false;
    QSSize collapsedSize_, disclosedSize_;
    QPointer<QLabel> titleDisplay_;
    QPointer<QAbstractButton> disclosureButton_;
    QPointer<QWidget> bottomLine_, enclosure_, placeholder_, embeddedView_;
    QPointer<QProgressBar> indicator_;
};

class QSStackedDisclosableViewController : public QSViewController {
    Q_OBJECT
public:
    void addStackedViewController(QSDisclosableViewController* section);
    // Lets go of every section and its view; the column is empty afterwards.
    void explicitlyReleaseAllViewsAndControllers();
    // Gives the section the height; the sections above stay, those below
    // move, and the window keeps its top edge while its height follows.
    void disclosableViewControllerWantsNewSize(QSDisclosableViewController* section, QSSize size);
    void updateBottomLinesAndAutoresizingMask();

    QSSize preferredSize() const { return preferredSize_; }
    QWidget* stackedViewsEnclosure() const { return enclosure_; }
    const std::vector<QSDisclosableViewController*>& stackedViewControllers() const { return sections_; }

protected:
    friend class QSViewController;
    bool init() override;

private:
    void restack();

    std::vector<QSDisclosableViewController*> sections_;  // owned by their window controller
    QSSize preferredSize_;
    QPointer<QWidget> enclosure_;
    QPointer<QScrollArea> scrollView_;
};

class QSLabeledTextItemInfoViewController : public QSDisclosableViewController {
    Q_OBJECT
public:
    ~QSLabeledTextItemInfoViewController() override;
    void awakeFromNib() override;
    const QSDisplayDictionary& displayDictionary() const { return displayDictionary_; }
    void setDisplayDictionary(QSDisplayDictionary dictionary);
    QSLabeledViewContainer* labeledViewContainer() const { return container_; }
    void replaceLabeledViewContainer(QSLabeledViewContainer* container, bool resizeEmbeddedViewToFit);

private:
    QSDisplayDictionary displayDictionary_;
    QPointer<QSLabeledViewContainer> container_;
};

class QSGeneralInfoViewController : public QSLabeledTextItemInfoViewController {
    Q_OBJECT
};

class QSIconAndFilenameInfoViewController : public QSDisclosableViewController {
    Q_OBJECT
protected:
    bool hasTitleLine() const override { return false; }
};

class QSPreviewInfoViewController : public QSDisclosableViewController {
    Q_OBJECT
};

class QSNameAndExtensionInfoViewController : public QSDisclosableViewController {
    Q_OBJECT
public:
    Q_INVOKABLE void saveChanges(QObject*) {}
    Q_INVOKABLE void nameEdited(QObject*) {}
    Q_INVOKABLE void hideExtensionEdited(QObject*) {}
};

class QSFileInfoWindowController : public QSWindowController {
    Q_OBJECT
public:
    // The user may change the width between these.
    static constexpr double kMinimumWidth = 260, kMaximumWidth = 520;

    ~QSFileInfoWindowController() override;

    template <typename T>
    T* addStackedSubviewControllerOfClass(const QString& title) {
        auto section = QSViewController::controller<T>();
        if (!section) return nullptr;
        T* raw = section.get();
        addStackedSubviewController(std::move(section), title);
        return raw;
    }

    void saveDisclosureStates();
    void restoreDisclosureStates();
    void setIsLoading(bool loading);
    void nullifySubviewControllersAndBreakRetainCycles();

    QSStackedDisclosableViewController* stackViewController() const { return stack_.get(); }
    QSIconAndFilenameInfoViewController* topViewController() const { return top_; }
    QSGeneralInfoViewController* generalInfoViewController() const { return general_; }
    QSLabeledTextItemInfoViewController* moreInfoViewController() const { return moreInfo_; }
    QSNameAndExtensionInfoViewController* nameAndExensionViewController() const { return nameAndExtension_; }
    QSPreviewInfoViewController* previewViewController() const { return preview_; }
    QSDisclosableViewController* ownershipAndPermissionsViewController() const { return ownership_; }
    QSDisclosableViewController* bottomViewController() const { return bottom_; }

    const QString& displayName() const { return displayName_; }
    void setDisplayName(QString name);
    const QImage& displayIcon() const { return displayIcon_; }
    void setDisplayIcon(QImage icon);
    const QSDisplayDictionary& generalInfo() const { return generalInfo_; }
    void setGeneralInfo(QSDisplayDictionary info);
    const QSDisplayDictionary& additionalInfo() const { return additionalInfo_; }
    void setAdditionalInfo(QSDisplayDictionary info);
    const QString& fileComments() const { return fileComments_; }
    void setFileComments(QString comments) { fileComments_ = std::move(comments); }

    void adjustFrameForUserPreferences() override;
    void windowWillShowForTheFirstTime() override;

protected:
    void initWithWindowNibName(const std::string& nibName) override;
    void windowWillClose() override;
    // Subclasses fill the last two slots.
    void setOwnershipAndPermissionsViewController(QSDisclosableViewController* s) { ownership_ = s; }
    void setBottomViewController(QSDisclosableViewController* s) { bottom_ = s; }
    void addStackedSubviewController(std::unique_ptr<QSDisclosableViewController> section, const QString& title);

private:
    void setupStack();
    void disclosureStateDidChange();

    std::unique_ptr<QSStackedDisclosableViewController> stack_;
    std::vector<std::unique_ptr<QSDisclosableViewController>> sections_;  // in stack order
    QSIconAndFilenameInfoViewController* top_ = nullptr;
    QSGeneralInfoViewController* general_ = nullptr;
    QSLabeledTextItemInfoViewController* moreInfo_ = nullptr;
    QSNameAndExtensionInfoViewController* nameAndExtension_ = nullptr;
    QSPreviewInfoViewController* preview_ = nullptr;
    QSDisclosableViewController* ownership_ = nullptr;
    QSDisclosableViewController* bottom_ = nullptr;
    QString displayName_;
    QImage displayIcon_;
    QSDisplayDictionary generalInfo_, additionalInfo_;
    QString fileComments_;
    bool restoreDisclosureStatesInProgress_ = false;
};
