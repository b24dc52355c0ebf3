/*
 * Turns names, icons and images into the pictures the interface shows. A name is looked up first
 * as an image, through the pixmap cache and then the resources, and only then as a list of theme
 * icon names, so a bundled image wins over the theme's. Badging and cascading each compute their
 * positions first and then paint onto a transparent canvas, in coordinates with y up that drawAt
 * converts. The theme set-up changes QIcon's application-wide state and has to come before icons
 * are looked up for the first window.
 */
#include "interface-kit/QSImageAdditions.h"

#include <algorithm>
#include <map>

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QStandardPaths>
#include <QPixmapCache>

#include "foundation/VarendalLogger.h"

// A saturation of 0.8 faded by 0.25 becomes 0.6, and a fraction of 1 leaves a grey of the same
// brightness. A grey has no hue and Qt reports it as -1, which fromHsvF accepts back, so greys
// pass through unchanged.
QColor qs_fadeBy(const QColor& color, float fraction) {
    float f = std::clamp(fraction, 0.0f, 1.0f);
    QColor rgb = color.toRgb();
    float h, s, v, a;
    rgb.getHsvF(&h, &s, &v, &a);
    return QColor::fromHsvF(h, s * (1 - f), v, a);
}

QImage qs_imageFromIcon(const QIcon& icon, QSSize size) {
    QSize qsize(qRound(size.width), qRound(size.height));
    // The kit's images count pixels: one pixel a point, whatever the screen's scale.
    QPixmap pixmap = icon.pixmap(qsize, 1.0);
    if (pixmap.isNull()) return {};
    // An icon may supply a smaller pixmap than asked for. Scaling forces the exact size and
    // ignores proportions, so a 16x16 pixmap asked for at 32x32 is enlarged.
    QImage image = pixmap.toImage().scaled(qsize);
    image.setDevicePixelRatio(1.0);
    return image;
}

QImage qs_imageNamed(const std::string& name) {
    QString key = QString::fromStdString(name);
    QPixmap cached;
    // The cache is shared by the application and may drop entries at any time, so a miss is normal
    // and the resource is read again. The width test treats an empty cached pixmap as a miss too.
    if (QPixmapCache::find(key, &cached) && cached.width() != 0) return cached.toImage();
    QImage image(QStringLiteral(":/images/") + key);
    // A failed lookup is not remembered, so an image registered under the name later is still
    // found.
    if (image.isNull()) return {};
    QPixmapCache::insert(key, QPixmap::fromImage(image));
    return image;
}

void qsInstallIconTheme() {
    // The static initialiser runs the set-up on the first call only, so later calls cannot undo a
    // theme chosen since.
    static const bool installed = [] {
        // Platforms without a desktop (offscreen, a bare X server) search
        // only the program's resources: the XDG data folders hold the themes.
        QStringList paths = QIcon::themeSearchPaths();
        for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
            QString icons = QDir(data).filePath(QStringLiteral("icons"));
            // Existing search paths stay in front. Folders already listed or not present on disk
            // are skipped.
            if (!paths.contains(icons) && QFileInfo(icons).isDir()) paths << icons;
        }
        QIcon::setThemeSearchPaths(paths);
        QIcon::setFallbackThemeName(QString::fromLatin1(kQSFallbackIconTheme));
        // Without a desktop, Qt reports no theme or the bare "hicolor" one.
        QString current = QIcon::themeName();
        if (current.isEmpty() || current == QLatin1String("hicolor"))
            QIcon::setThemeName(QString::fromLatin1(kQSFallbackIconTheme));
        return true;
    }();
    (void)installed;
}

QStringList qsThemeIconNamesForImageName(const std::string& name) {
    // Full-colour names first: they read on light and dark palettes alike;
    // the symbolic ones of newer themes after them.
    static const std::map<std::string, QStringList> names = {
        {"Back", {"go-previous", "go-previous-symbolic"}},
        {"Forward", {"go-next", "go-next-symbolic"}},
        {"Path", {"folder", "folder-symbolic"}},
        {"Download", {"go-down", "folder-download", "go-down-symbolic"}},
        {"Upload", {"go-up", "document-send", "go-up-symbolic"}},
        {"GetInfo", {"document-properties", "dialog-information", "document-properties-symbolic"}},
        {"NewFolder", {"folder-new", "folder-new-symbolic"}},
        {"Refresh", {"view-refresh", "view-refresh-symbolic"}},
        {"Delete", {"edit-delete", "user-trash", "edit-delete-symbolic"}},
        {"ViewOptions", {"preferences-system", "view-list-details", "view-list-symbolic"}},
        {"Search", {"system-search", "edit-find", "system-search-symbolic"}},
        {"Print", {"document-print", "document-print-symbolic"}},
        {"ColorPanel", {"preferences-desktop-color", "color-select", "color-select-symbolic"}},
        {"FontPanel", {"preferences-desktop-font", "preferences-desktop-font-symbolic"}},
        {"Pause", {"media-playback-pause", "media-playback-pause-symbolic"}},
        {"Resume", {"media-playback-start", "media-playback-start-symbolic"}},
        {"Stop", {"process-stop", "process-stop-symbolic"}},
        {"Server", {"network-server", "network-server-symbolic"}},
        {"Folder", {"folder", "folder-symbolic"}},
        {"Document", {"text-x-generic", "text-x-generic-symbolic"}},
        {"Application", {"application-x-executable", "application-x-executable-symbolic"}},
    };
    auto it = names.find(name);
    // The match is exact and case-sensitive. The empty list makes qs_iconNamed skip its loop and
    // return a null icon.
    return it == names.end() ? QStringList() : it->second;
}

QIcon qs_iconNamed(const std::string& name) {
    QImage bundled = qs_imageNamed(name);
    if (!bundled.isNull()) return QIcon(QPixmap::fromImage(bundled));
    for (const QString& themed : qsThemeIconNamesForImageName(name))
        if (QIcon icon = QIcon::fromTheme(themed); !icon.isNull()) return icon;
    return {};
}

QSBadgeLayout qsBadgeLayout(QSSize image, QSSize badge, bool onRight) {
    // Only an image taller than wide gets a margin. With a 32x48 image and a 10x10 badge it is
    // min(16, 10) = 10, so the canvas is 42x48, the image starts at x 10 and a left badge fills
    // the margin beside it.
    double margin = image.height > image.width ? std::min(image.height - image.width, badge.width) : 0;
    QSBadgeLayout out;
    out.canvas = {image.width + margin, image.height};
    out.imageOrigin = {margin, 0};
    // On a 32x32 image a 10 wide badge starts at x 22. The clamp keeps a badge wider than the
    // image from starting left of the canvas.
    out.badgeOrigin = onRight ? QSPoint{std::max(0.0, image.width - badge.width), 0} : QSPoint{0, 0};
    return out;
}

namespace {
// Draws `image` with its bottom-left corner at `origin` of a canvas in the kit's coordinates.
void drawAt(QPainter& p, const QImage& canvas, const QImage& image, QSPoint origin) {
    QRect r = qsToQtRect({origin.x, origin.y, double(image.width()), double(image.height())}, canvas.rect());
    p.drawImage(r.topLeft(), image);
}
QImage emptyCanvas(QSSize size) {
    QImage canvas(qRound(size.width), qRound(size.height), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so without the fill stray pixels would show around
    // what is drawn.
    canvas.fill(Qt::transparent);
    return canvas;
}
}  // namespace

QImage qs_badgeWithImage(const QImage& image, const QImage& badge, bool onRight) {
    if (badge.isNull() || badge.width() == 0 || badge.height() == 0) {
        VarendalLogger::sharedLogger().logWithLevel(
            0, "NSImage+Orrowfell", 73,
            "Nonfatal error: unable to superimpose badge on target image because the badge image is 0x0. ");
        return image;
    }
    auto layout = qsBadgeLayout({double(image.width()), double(image.height())},
                                {double(badge.width()), double(badge.height())}, onRight);
    QImage canvas = emptyCanvas(layout.canvas);
    QPainter p(&canvas);
    // The image goes first so that the badge covers it where they overlap.
    drawAt(p, canvas, image, layout.imageOrigin);
    drawAt(p, canvas, badge, layout.badgeOrigin);
    return canvas;
}

QImage qs_dim(const QImage& image) {
    QImage canvas = emptyCanvas({double(image.width()), double(image.height())});
    QPainter p(&canvas);
    // The opacity multiplies the alpha already there: opaque pixels become half transparent, half
    // transparent ones a quarter.
    p.setOpacity(0.5);
    p.drawImage(0, 0, image);
    return canvas;
}

std::vector<QSPoint> qsCascadedImageOrigins(std::size_t count) {
    // The steps bring the last image down to the bottom edge or close to it: three images go to
    // (0, 16), (8, 8) and (16, 0), and four end at (15, 1).
    double step = count == 2 ? 16 : count == 3 ? 8 : count == 4 ? 5 : 4;
    std::vector<QSPoint> out;
    for (std::size_t i = 0; i < std::min(count, kMaxCascadedImages); ++i)
        out.push_back({step * double(i), 16 - step * double(i)});
    return out;
}

QImage qs_imageByCascadingImages(const std::vector<QImage>& images) {
    QImage canvas = emptyCanvas({kCascadeImageSide, kCascadeImageSide});
    QPainter p(&canvas);
    auto origins = qsCascadedImageOrigins(images.size());
    // Later images cover earlier ones. The loop runs over the origins, so images after the fifth
    // are left out, and an empty list gives a fully transparent square.
    for (std::size_t i = 0; i < origins.size(); ++i) drawAt(p, canvas, images[i], origins[i]);
    return canvas;
}
