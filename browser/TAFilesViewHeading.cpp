/*
 * Draws the path line above the table, with links for the enclosing folders, and turns paths into
 * URLs and clicked URLs back into paths. Each link carries a URL from
 * `urlStringIncludingUsername`, and `clickedPath` reads the same form back, so the two have to
 * change together. Text, listing and connection are read afresh from the controller at each call;
 * the widgets exist only after `build`, and until then the drawing methods do nothing. While a
 * search is on, its status replaces the path here and in the title.
 */
#include "browser/TAFilesViewHeading.h"

#include <algorithm>
#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QTextDocument>
#include <QUrl>
#include <QVariant>
#include <QWidget>

#include "browser/TADirectoryListing.h"
#include "browser/TAFilesViewController.h"
#include "foundation/VarendalLogger.h"
#include "foundation/VarendalUtilities.h"
#include "interface-kit/QSHypertextView.h"
#include "interface-kit/QSNibTable.h"
#include "interface-kit/QSTextAdditions.h"
#include "session/TAConnection.h"
#include "session/TAShortcut.h"

TAFilesViewHeading::TAFilesViewHeading(TAFilesViewController& view) : view_(view) {}

TAFilesViewHeading::~TAFilesViewHeading() = default;

// Finds its widgets by object name in the loaded main view, so renaming them there breaks the
// lookup.
void TAFilesViewHeading::build(QWidget* mainView) {
    progressIndicator_ = QSNib::outlet<QProgressBar>(mainView, "progressIndicator");
    pathViewControllerEnclosure_ = QSNib::outlet<QWidget>(mainView, "pathViewControllerEnclosure");
    // The heading's strip is one line high until the path needs more.
    pathViewControllerEnclosure_->setFixedHeight(pathViewControllerEnclosure_->fontMetrics().height() + 8);

    pathViewController_ = QSViewController::controller<QSHypertextViewController>();
    // A click on a link calls the controller's `pathClicked` by name; the clicked value is then
    // fetched through `clickedPath`.
    pathViewController_->setTarget(&view_);
    pathViewController_->setAction("pathClicked");
    // The heading in a readable size and the palette's colours (dark themes too).
    QFont font = QApplication::font();
    // A font sized in pixels reports -1 points and keeps its size. Otherwise it goes one point
    // down but not below 8: 13 becomes 12, 8.5 becomes 8.
    if (font.pointSizeF() > 0) font.setPointSizeF(std::max(8.0, font.pointSizeF() - 1));
    QTextCharFormat normal;
    normal.setFont(font);
    normal.setForeground(mainView->palette().color(QPalette::WindowText));
    pathViewController_->setNormalTextAttributes(normal);
    QTextCharFormat linked = normal;
    linked.setForeground(mainView->palette().color(QPalette::Link));
    pathViewController_->setLinkedTextAttributes(linked);
    if (QWidget* heading = pathViewController_->view()) {
        heading->setObjectName("pathHeading");
        if (auto* layout = qobject_cast<QHBoxLayout*>(pathViewControllerEnclosure_->layout()))
            layout->addWidget(heading, 1);
    }
    // A path too long for one line wraps, and the strip grows to show every line.
    QTextDocument* document = pathViewController_->textView()->document();
    // The enclosure is the connection's context, so the connection ends with it and the captured
    // pointer isn't used afterwards.
    QObject::connect(document->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
                     pathViewControllerEnclosure_,
                     [enclosure = static_cast<QWidget*>(pathViewControllerEnclosure_)](const QSizeF& size) {
                         // The minimum must match the height set at the start of `build`. With a
                         // 16 pixel font one line takes 24; a document 37.2 high gives 38 + 4 =
                         // 42.
                         const int oneLine = enclosure->fontMetrics().height() + 8;
                         enclosure->setFixedHeight(std::max(oneLine, int(std::ceil(size.height())) + 4));
                     });
}

void TAFilesViewHeading::setProgressRunning(bool running) {
    if (!progressIndicator_) return;
    progressIndicator_->setVisible(running);
}

// ---- The path heading ----

void TAFilesViewHeading::updateHeading() {
    // The search part writes its own status, so the path must not be drawn over it.
    if (view_.search().isOn()) {
        view_.search().updateStatus();
        return;
    }
    if (!pathViewController_) return;
    pathViewController_->clear();
    const auto& listing = view_.listing();
    if (!listing) return;
    std::string status;
    // The indicator is left as it is during loading; the other two outcomes switch it off.
    if (listing->isRefreshing()) {
        status = TAFilesViewController::tr("Loading..").toStdString();
    } else if (listing->failed()) {
        setProgressRunning(false);
        pathViewController_->appendString(
            TAFilesViewController::tr("Unable to read contents of folder: %1").arg(qstr(listing->path().value_or(""))));
        // `listing` refers to the controller's own pointer, which this call clears. The message
        // with the path is therefore built first, and nothing below may run.
        view_.setListing(nullptr);
        return;
    } else {
        setProgressRunning(false);
        const auto n = listing->count();
        // `qsPluralOf` only picks the plural form; the number shown is the full count.
        status = TAFilesViewController::tr("%1 item(s)", nullptr, qsPluralOf(n)).arg(qulonglong(n)).toStdString();
    }
    const std::string path = listing->path().value_or("/");
    if (path.empty() || path[0] != '/')
        VLOG_DEBUG("WARNING! Attempt to lop / from string prefix failed! FUBAR 27G632T (%@)", path);
    const auto parts = TAFilesViewController::pathComponents(path);
    const QString name = qstr(view_.connectionName());
    // At the root the connection's name is the place shown and so plain text; deeper down it links
    // to "/".
    if (parts.empty()) pathViewController_->appendString(name);
    else pathViewController_->appendString(name, QVariant(qstr(urlStringIncludingUsername(false, "/"))));
    if (!parts.empty()) pathViewController_->appendString(QStringLiteral(":   "));
    // Grows by one component per turn, so each link opens the folder up to that part. For
    // "/Disk/Users/ann", "Disk" links to "/Disk", "Users" to "/Disk/Users", and "ann", the shown
    // folder, stays plain.
    std::string upTo;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        upTo += "/" + parts[i];
        pathViewController_->appendString(QStringLiteral("/"));
        if (i + 1 == parts.size()) pathViewController_->appendString(qstr(parts[i]));
        else pathViewController_->appendString(qstr(parts[i]), QVariant(qstr(urlStringIncludingUsername(false, upTo))));
    }
    pathViewController_->appendString(qstr("  -  " + status));
}

// A search without a status text falls through to what the path view holds.
QString TAFilesViewHeading::headingText() const {
    if (view_.search().isOn())
        if (auto status = view_.search().statusText()) return *status;
    return pathViewController_ && pathViewController_->textView() ? pathViewController_->textView()->toPlainText()
                                                                  : QString();
}

void TAFilesViewHeading::showDisconnected() {
    if (!pathViewController_) return;
    pathViewController_->clear();
    pathViewController_->appendString(TAFilesViewController::tr("Disconnected."));
}

std::optional<std::string> TAFilesViewHeading::clickedPath() const {
    if (!pathViewController_) return std::nullopt;
    const QVariant value = pathViewController_->clickedLinkValue();
    std::optional<std::string> path;
    // Links hold URL strings; another type, or a URL that yields no path, ends in a beep and no
    // path.
    if (value.typeId() == QMetaType::QString) path = TAShortcut::pathOfURL(value.toString().toStdString());
    if (!path) {
        QApplication::beep();
        VLOG_DEBUG("bad link internal fubar!");
        return std::nullopt;
    }
    // The URL's path ends in "/" (the root's reads "//").
    while (path->size() > 1 && path->back() == '/') path->pop_back();
    // The loop stops at one character, so "//" comes out as "/" and "/Disk/Users/" as
    // "/Disk/Users". An empty path counts as the root.
    return path->empty() ? std::string("/") : *path;
}

// ---- Title and URL ----

QString TAFilesViewHeading::windowTitle() const {
    const auto& listing = view_.listing();
    std::string where = TAFilesViewController::tr("Search").toStdString();
    // Without a listing, or one without a path, the title names the root.
    if (!view_.search().isOn()) where = listing && listing->path() ? lastPathComponent(*listing->path()) : std::string("/");
    if (where.empty()) where = "/";
    // Both values go in with one `arg` call, so a "%2" inside the connection's name isn't replaced
    // by the folder.
    return TAFilesViewController::tr("Files on %1: %2").arg(qstr(view_.connectionName()), qstr(where));
}

void TAFilesViewHeading::updateWindowTitle() {
    // No title is set while the main view is itself the window, not yet embedded in one.
    if (QWidget* w = view_.window(); w && w != view_.mainView()) w->setWindowTitle(windowTitle());
}

// Without `relativePath` the shown folder is used, and "/" if there is none. The result ends in
// "/" whatever the path.
std::string TAFilesViewHeading::urlStringIncludingUsername(bool includeUsername,
                                                           const std::optional<std::string>& relativePath) const {
    // Escapes all but letters, digits, "-", ".", "_", "~" and the characters in `keep`. An "@" in
    // a user name becomes "%40" and so can't be taken for the separator before the host.
    auto escape = [](const std::string& s, const char* keep = "") {
        return QUrl::toPercentEncoding(qstr(s), QByteArray(keep)).toStdString();
    };
    auto shortcut = view_.connection() ? view_.connection()->shortcut() : nullptr;
    std::string url = "tamo://";
    if (includeUsername && shortcut && shortcut->username() && !shortcut->username()->empty())
        url += escape(*shortcut->username()) + "@";
    if (shortcut && shortcut->hostname()) {
        const std::string host = *shortcut->hostname();
        // An IPv6 literal keeps its brackets and colons; every other host is one escaped part.
        if (host.find(':') != std::string::npos)
            url += "[" + escape(host, ":") + "]";
        else
            url += escape(host);
    }
    if (shortcut && shortcut->port()) url += qsFormat(":%d", *shortcut->port());
    const auto& listing = view_.listing();
    std::string path = relativePath.value_or(listing && listing->path() ? *listing->path() : std::string("/"));
    std::string escaped;
    // Parts are escaped one by one so that the slashes between them survive: "/Disk/My Files"
    // gives "/Disk/My%20Files".
    for (const auto& part : TAFilesViewController::pathComponents(path)) escaped += "/" + escape(part);
    // The root has no parts and gets a "/" of its own; with the closing one its URL ends in "//",
    // which `clickedPath` trims.
    url += escaped.empty() ? std::string("/") : escaped;
    return url + "/";
}
