// The updater's one window: a heading, a text and up to three buttons, with
// either the release notes of the offered version or a progress bar below.
// Each step of the updater calls one "inform" operation that fills the
// texts and buttons, picks the layout and shows the window. Made by the
// application with the updater and kept for the process. Main thread only.
#pragma once

#include <string>

#include <QPointer>
#include <QSize>

#include "interface-kit/QSHTMLDocumentWindowController.h"
#include "interface-kit/QSWindowController.h"
#include "updater/OrrowfellSoftwareUpdaterInterfaces.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QSNibTable;

// Release notes come from the network: shown as they are, with nothing
// loaded for them (no images, no style sheets, no other pages) and no
// script; a link is handed to the desktop's browser.
class OrrowfellReleaseNotesView : public QSLocalTextBrowser {
    Q_OBJECT
public:
    using QSLocalTextBrowser::QSLocalTextBrowser;
    QVariant loadResource(int type, const QUrl& name) override;
    int refusedResourceCount() const { return refused_; }

protected:
    void doSetSource(const QUrl& name, QTextDocument::ResourceType type) override;

private:
    int refused_ = 0;
};

class OrrowfellSoftwareUpdaterWindowController : public QSWindowController,
                                                 public OrrowfellSoftwareUpdaterUserInterface {
    Q_OBJECT
public:
    enum class Layout { informationOnly, progress, releaseNotes };
    // Content sizes of the three layouts, and the limits of the resizable one.
    static QSize contentSizeForLayout(Layout layout);
    static QSize minimumReleaseNotesSize() { return {660, 280}; }
    static QSize maximumReleaseNotesSize() { return {1024, 99999}; }

    OrrowfellSoftwareUpdaterWindowController();
    static void registerNibs(QSNibTable& table);

    void setUpdater(OrrowfellSoftwareUpdater* updater) override { updater_ = updater; }
    void informUserThatCheckIsInProgress() override;
    void informUserThatNoUpdatesWereAvailable() override;
    void informUserThatUpdateIsAvailable() override;
    void informUserThatDownloadIsInProgress() override;
    void informUserThatDecompressionIsInProgress() override;
    void informUserThatInstallationIsAvailable() override;
    void informUserThatInstallationIsInProgress() override;
    void informUserThatAnErrorOccurred() override;
    void setProgress(double value, double maxValue) override;
    void setProgressHeading(const std::string& heading, const std::string& details) override;
    void setSecondsUntilAutoContinue(int seconds) override;
    void hide() override;
    void showUpdateResults(const std::string& heading, const std::string& body) override;

    void showWindow(QObject* sender = nullptr) override;
    Layout layout() const { return layout_; }

    // The one layout operation every "inform" goes through. An empty button
    // title keeps the present one; OK is then disabled and Cancel hidden.
    void setWindowHeading(const QString& heading, const QString& details, const QString& okButtonTitle,
                          const QString& cancelButtonTitle, const QString& auxButtonTitle, bool releaseNotesVisible,
                          bool progressVisible, double progressValue, double progressMaxValue,
                          const QString& progressHeading, const QString& progressDetails);

public slots:
    void okButtonPressed();
    void cancelButtonPressed();
    void auxButtonPressed();

protected:
    void windowDidLoad() override;

private:
    void setLayout(Layout layout);
    QString appName() const;
    QString version() const;

    OrrowfellSoftwareUpdater* updater_ = nullptr;  // not owned; outlives the window
    Layout layout_ = Layout::informationOnly;
    QPointer<QLabel> heading_, details_, progressHeading_, progressDetails_, autoContinue_, icon_;
    QPointer<QStackedWidget> tabView_;
    QPointer<QProgressBar> progress_;
    QPointer<QPushButton> ok_, cancel_, aux_;
    QPointer<OrrowfellReleaseNotesView> releaseNotes_;
};
