/*
 * Lets a drag out of the application end with the receiving program naming a folder and a callback
 * putting the dragged item there. offer wraps the drag's data and, once the event loop runs again,
 * writes the suggested name as a property on the window that owns the drag selection. When the
 * receiver asks for the extra format, retrieveData reads the same property back, now expected to
 * hold a file URI, and handOver turns it into a local folder for the callback. The answer to the
 * receiver is "S" for success or "F" for failure.
 */
#include "browser/TAFilesDirectSave.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <memory>

#include <QFileInfo>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <xcb/xcb.h>

namespace TAFilesDirectSave {

namespace {

xcb_connection_t* x11() {
    auto* native = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return native ? native->connection() : nullptr;
}

// Interns the name, creating the atom if the server has none, and waits for the reply; a failed
// request gives XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto reply = std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)>(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The window that owns the drag's selection: the one file managers write to.
xcb_window_t dragSourceWindow(xcb_connection_t* c) {
    auto reply = std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)>(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom(c, "XdndSelection")), nullptr), &std::free);
    return reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
}

class DirectSaveData : public QMimeData {
public:
    DirectSaveData(QMimeData* inner, HandOver download) : download_(std::move(download)) {
        // The formats are copied eagerly because the inner object is deleted here: whoever passed
        // it in must not use it afterwards.
        for (const QString& format : inner->formats()) setData(format, inner->data(format));
        delete inner;
    }
    QStringList formats() const override { return QMimeData::formats() << QString::fromLatin1(kType); }
    bool hasFormat(const QString& format) const override {
        return format == QLatin1String(kType) || QMimeData::hasFormat(format);
    }

protected:
    QVariant retrieveData(const QString& format, QMetaType type) const override {
        if (format != QLatin1String(kType)) return QMimeData::retrieveData(format, type);
        xcb_connection_t* c = x11();
        // After a success, repeated requests answer "S" without running the download again; a
        // failure leaves done_ false, so the next request tries afresh.
        if (!c || done_) return QByteArray(done_ ? "S" : "F");
        const xcb_window_t window = dragSourceWindow(c);
        // The length counts four-byte units, so up to 4 * PATH_MAX bytes are read.
        auto reply = std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)>(
            xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom(c, kType), XCB_GET_PROPERTY_TYPE_ANY, 0, PATH_MAX),
                                   nullptr),
            &std::free);
        // A missing property comes back with format 0 and so also answers "F".
        if (!reply || reply->format != 8) return QByteArray("F");
        const std::string uri(static_cast<const char*>(xcb_get_property_value(reply.get())),
                              std::size_t(xcb_get_property_value_length(reply.get())));
        const std::string answer = handOver(uri, download_);
        done_ = answer == "S";
        return QByteArray::fromStdString(answer);
    }

private:
    HandOver download_;
    mutable bool done_ = false;
};

}  // namespace

bool available() { return QGuiApplication::platformName() == QLatin1String("xcb") && x11(); }

std::optional<std::string> folderOfWrittenBackURI(const std::string& uri) {
    const QUrl url(QString::fromStdString(uri), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("file")) return std::nullopt;
    const QString host = url.host();
    if (!host.isEmpty() && host != QLatin1String("localhost")) {
        // Zero-filled and one byte longer than is passed on, so the name stays terminated even if
        // it is cut short.
        char name[HOST_NAME_MAX + 1] = {};
        if (::gethostname(name, sizeof name - 1) != 0 || host != QString::fromLocal8Bit(name)) return std::nullopt;
    }
    const QString path = url.path();
    if (!path.startsWith('/')) return std::nullopt;
    const QFileInfo folder(QFileInfo(path).absolutePath());
    if (!folder.isDir()) return std::nullopt;
    return folder.absoluteFilePath().toStdString();
}

std::string handOver(const std::string& uri, const HandOver& download) {
    const auto folder = folderOfWrittenBackURI(uri);
    return folder && download && download(*folder) ? "S" : "F";
}

QMimeData* offer(QMimeData* data, const std::string& name, HandOver download) {
    auto* offered = new DirectSaveData(data, std::move(download));
    // The drag's selection window exists once the drag has begun.
    QTimer::singleShot(0, [name] {
        xcb_connection_t* c = x11();
        if (!c) return;
        const xcb_window_t window = dragSourceWindow(c);
        if (window == XCB_WINDOW_NONE) return;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, kType), atom(c, "text/plain"), 8,
                            std::uint32_t(name.size()), name.data());
        // The property change has no reply to wait for, so the flush is what sends it now.
        xcb_flush(c);
    });
    return offered;
}

}  // namespace TAFilesDirectSave
