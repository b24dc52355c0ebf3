/*
 * Supplies images in two ways: named images tinted with a colour, and heading text drawn to fit. A
 * tinted request first picks the colour's table under cachesLock_, then looks for the name under
 * that table's own lock, and on a miss finds the base image, tints it and stores the result.
 * Requests without a colour, and headings, bypass the tables and do their work anew on each call.
 */
#include "windows/TAImageCache.h"

#include <cmath>
#include <exception>

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>

#include "foundation/VarendalLogger.h"
#include "interface-kit/QSImageAdditions.h"

namespace {
// The heading's sizes, largest first. Sizes are the kit's logical units
// (one point of the original design each), so a heading keeps its shape on
// 2x screens.
constexpr int kHeadingFontSizes[] = {18, 16, 14, 12, 10, 8, 6};
// Theme icons are taken at this size when no image of our own has the name.
constexpr int kThemeImageSide = 32;

QFont boldFont(int pixelSize) {
    QFont font = QGuiApplication::font();
    font.setBold(true);
    // Zero keeps the application font's own size; textImageNamed relies on this for the too-long
    // text.
    if (pixelSize > 0) font.setPixelSize(pixelSize);
    return font;
}
}  // namespace

QColor qs_colorFromConnectionColor(double red, double green, double blue) {
    return QColor::fromRgbF(float(red), float(green), float(blue));
}

TAImageCache& TAImageCache::sharedCache() {
    static TAImageCache cache;
    return cache;
}

QImage TAImageCache::baseImageNamed(const std::string& name) {
    QImage image = qs_imageNamed(name);
    if (image.isNull()) {
        QIcon icon = QIcon::fromTheme(QString::fromStdString(name));
        if (!icon.isNull()) image = icon.pixmap(kThemeImageSide, kThemeImageSide).toImage();
    }
    return image;
}

QImage TAImageCache::createImage(const QImage& source, const QColor& color) {
    // The conversion yields a separate image with an alpha channel, so the source stays as it was
    // and the composition below has an alpha to work with.
    QImage copy = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    try {
        QImage fill(copy.size(), QImage::Format_ARGB32_Premultiplied);
        // With equal ratios the fill covers the copy pixel for pixel: 64 pixels at ratio 2 are 32
        // units in both.
        fill.setDevicePixelRatio(copy.devicePixelRatio());
        fill.fill(color);
        QPainter painter(&copy);
        // SourceIn takes the fill's colour and scales it by the alpha already in the copy. Under
        // opaque red, a pixel of alpha 128 becomes red at alpha 128, and a transparent one stays
        // transparent.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.drawImage(0, 0, fill);
    } catch (const std::exception& e) {
        VLOG(0, "GOT EXCEPTION in -[TAImageCache createImage:color:]...we';ve been looking for this....%@",
             std::string(e.what()));
    }
    return copy;
}

QImage TAImageCache::imageNamed(const std::string& name, const std::optional<QColor>& color) {
    if (!color) return baseImageNamed(name);
    std::shared_ptr<ColorTable> table;
    {
        std::lock_guard l(cachesLock_);
        // The key includes alpha, so the same red, green and blue at another opacity gets a table
        // of its own.
        auto& slot = caches_[color->rgba64()];
        if (!slot) slot = std::make_shared<ColorTable>();
        // This shared pointer lets the work go on with the table after cachesLock_ is released, so
        // other colours are not held up.
        table = slot;
    }
    {
        std::lock_guard l(table->lock);
        auto it = table->images.find(name);
        if (it != table->images.end()) return it->second;
    }
    QImage base = baseImageNamed(name);
    // A missing name is not remembered, so the next request for it searches again.
    if (base.isNull()) return {};
    QImage tinted = createImage(base, *color);
    std::lock_guard l(table->lock);
    table->images[name] = tinted;
    return tinted;
}

void TAImageCache::cacheImages(const std::vector<std::string>& names, const QColor& color) {
    // The returned images are dropped; the call matters for what it leaves in the colour's table.
    for (const auto& name : names) imageNamed(name, color);
}

std::optional<int> TAImageCache::headingFontSizeForText(const QString& text) {
    // Sizes run downwards, so the first fit is the largest: a text 300 wide at 18 and 270 at 16
    // gives 16.
    for (int size : kHeadingFontSizes)
        if (QFontMetricsF(boldFont(size)).horizontalAdvance(text) <= kHeadingMaxTextWidth) return size;
    return std::nullopt;
}

QImage TAImageCache::textImageNamed(const std::string& text, const std::optional<QColor>& color) const {
    QString shown = QString::fromStdString(text);
    std::optional<int> size = headingFontSizeForText(shown);
    QFont font = boldFont(size.value_or(0));
    if (!size) shown = QString::fromLatin1(kNameTooLongText);
    QFontMetricsF metrics(font);
    const double width = metrics.horizontalAdvance(shown);
    const double height = metrics.height();

    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    // The size is in device pixels: a width of 99.5 at ratio 2 gives (99.5 + 1) * 2 = 201 by 48.
    // The added unit leaves a little room after the last letter.
    QImage image(QSize(int(std::rint((width + 1) * ratio)), int(kHeadingHeight * ratio)),
                 QImage::Format_ARGB32_Premultiplied);
    // Set before the painter is made, so that the drawing below is in logical units.
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setFont(font);
    // A colourless heading (the too-long one) takes the palette's text colour.
    painter.setPen(size && color ? *color : QGuiApplication::palette().color(QPalette::WindowText));
    // The y given to drawText is the baseline. A font of height 20 and ascent 16 gets (24 - 20) /
    // 2 + 16 = 18, which centres the line.
    painter.drawText(QPointF(0, (kHeadingHeight - height) / 2 + metrics.ascent()), shown);
    return image;
}
