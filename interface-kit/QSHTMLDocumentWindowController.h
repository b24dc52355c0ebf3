// A window showing one HTML page: a page among the application's resources
// or a local file. Pages show as local documents only: nothing is fetched
// from the network and no script runs; a link to anything but a local file
// is handed to the desktop's browser. Main thread only.
#pragma once

#include <optional>
#include <string>

#include <QTextBrowser>
#include <QUrl>

#include "interface-kit/QSWindowController.h"

// A text browser that loads local files only and hands every other
// address to the desktop.
class QSLocalTextBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit QSLocalTextBrowser(QWidget* parent = nullptr);
    // Local files and the application's own resources (qrc).
    static bool isLocalAddress(const QUrl& url);
    // Loads the page, again when it is the one shown.
    void load(const QUrl& url);
    QVariant loadResource(int type, const QUrl& name) override;

    int documentLoadCount() const { return documentLoads_; }
    int refusedLoadCount() const { return refusedLoads_; }

protected:
    void doSetSource(const QUrl& name, QTextDocument::ResourceType type) override;

private:
    int documentLoads_ = 0;
    int refusedLoads_ = 0;
};

class QSHTMLDocumentWindowController : public QSWindowController {
    Q_OBJECT
public:
    static constexpr const char* kNibName = "com.orrowfell.core.htmldocumentwindow";
    // Where the application's pages live ("<name>.html"); set by the
    // application at start-up.
    static void setResourceFolder(std::string folder);
    static const std::string& resourceFolder();
    // What is shown when there is neither an address nor an existing page: a blank page.
    static const QUrl& defaultAddress();

    std::string nibName() const override { return kNibName; }

    const std::optional<std::string>& htmlResource() const { return htmlResource_; }
    void setHtmlResource(std::optional<std::string> name) { htmlResource_ = std::move(name); }
    void setUrl(const QUrl& url);
    // The address, else the page of the resource name (not kept, so it is
    // looked for again); empty when neither is there.
    QUrl url();
    // What showing the window loads: url(), else the default address.
    QUrl urlRequest();

    QSLocalTextBrowser* webView();
    // Shows the window and loads the page, on every show.
    void showWindow(QObject* sender = nullptr) override;

private:
    std::optional<std::string> htmlResource_;
    QUrl url_;
};
