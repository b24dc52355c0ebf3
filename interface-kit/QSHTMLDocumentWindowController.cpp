/*
 * Chooses the page for a window and shows it in a text browser that keeps to local addresses. On
 * each show the controller takes its explicit address, else the named page in the shared resource
 * folder, else a blank page, and hands it to QSLocalTextBrowser::load. The browser sorts addresses
 * in three places: clicked links, new sources, and the resources a page asks for. The first two
 * pass foreign addresses to the desktop, while the last refuses and counts them.
 */
#include "interface-kit/QSHTMLDocumentWindowController.h"

#include <QDesktopServices>
#include <QFileInfo>

namespace {
std::string& folderSetting() {
    static std::string folder;
    return folder;
}
}  // namespace

QSLocalTextBrowser::QSLocalTextBrowser(QWidget* parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) {
        QUrl target = source().resolved(link);
        // A link that is only a fragment scrolls within the page shown, without loading it again.
        if (link.scheme().isEmpty() && link.path().isEmpty() && link.hasFragment())
            scrollToAnchor(link.fragment());
        else if (isLocalAddress(target))
            setSource(target);
        else
            QDesktopServices::openUrl(target);
    });
}

bool QSLocalTextBrowser::isLocalAddress(const QUrl& url) {
    return url.isLocalFile() || url.scheme() == QLatin1String("qrc");
}

void QSLocalTextBrowser::load(const QUrl& url) {
    // Setting the source already shown would not read the file again, so reload is used to pick up
    // changes on disk.
    if (url == source() && !url.isEmpty())
        reload();
    else
        setSource(url);
}

void QSLocalTextBrowser::doSetSource(const QUrl& name, QTextDocument::ResourceType type) {
    if (name.scheme() == QLatin1String("about")) {
        clear();
        return;
    }
    // Relative names pass on to the base, and loadResource later checks what they resolve to.
    if (!isLocalAddress(name) && !name.isRelative()) {
        QDesktopServices::openUrl(name);
        return;
    }
    QTextBrowser::doSetSource(name, type);
}

QVariant QSLocalTextBrowser::loadResource(int type, const QUrl& name) {
    // Relative names are resolved against the page, so they stay local when the page is.
    QUrl resolved = source().resolved(name);
    if (!isLocalAddress(resolved)) {
        ++refusedLoads_;
        return {};
    }
    if (type == QTextDocument::HtmlResource) ++documentLoads_;
    return QTextBrowser::loadResource(type, resolved);
}

void QSHTMLDocumentWindowController::setResourceFolder(std::string folder) { folderSetting() = std::move(folder); }
const std::string& QSHTMLDocumentWindowController::resourceFolder() { return folderSetting(); }
const QUrl& QSHTMLDocumentWindowController::defaultAddress() {
    static const QUrl blank(QStringLiteral("about:blank"));
    return blank;
}

void QSHTMLDocumentWindowController::setUrl(const QUrl& url) {
    url_ = url;
    setRepresentedObject(url);
}

// An explicit address wins and is not checked for existence, while a resource page must be a file:
// "help" in folder "/pages" needs "/pages/help.html". Finding one also updates the represented
// object, so this getter has a side effect.
QUrl QSHTMLDocumentWindowController::url() {
    if (!url_.isEmpty() || !htmlResource_) return url_;
    QString path = QString::fromStdString(resourceFolder() + "/" + *htmlResource_ + ".html");
    if (resourceFolder().empty() || !QFileInfo(path).isFile()) return {};
    QUrl page = QUrl::fromLocalFile(path);
    setRepresentedObject(page);
    return page;
}

QUrl QSHTMLDocumentWindowController::urlRequest() {
    QUrl page = url();
    if (!page.isEmpty()) return page;
    setRepresentedObject(defaultAddress());
    return defaultAddress();
}

QSLocalTextBrowser* QSHTMLDocumentWindowController::webView() {
    return QSNib::outlet<QSLocalTextBrowser>(window(), "webView");
}

void QSHTMLDocumentWindowController::showWindow(QObject* sender) {
    QSWindowController::showWindow(sender);
    // A window with no "webView" outlet is still shown, with nothing loaded.
    if (QSLocalTextBrowser* view = webView()) view->load(urlRequest());
}
