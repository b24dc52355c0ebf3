// Images tinted with a colour, made once per colour and name and kept for
// the run, and the heading images: a word drawn in a connection's colour.
//
// Any thread: the colour table is guarded by a lock, each colour's images
// by a lock of their own; no lock is held while an image is drawn, so two
// threads that miss at once may both draw it (the last one stored wins).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QColor>
#include <QImage>

class TAImageCache {
public:
    // Heading images are this tall, and the text no wider than this.
    static constexpr int kHeadingHeight = 24;
    static constexpr double kHeadingMaxTextWidth = 280;
    // Shown, in the standard font, when the text is too wide even at the smallest size.
    static constexpr const char* kNameTooLongText = "NAME TOO LONG";

    // The one cache, made on first use.
    static TAImageCache& sharedCache();

    // The named image, tinted with the colour (its silhouette in the
    // colour); without a colour the image itself, not cached. Null when no
    // image has that name.
    QImage imageNamed(const std::string& name, const std::optional<QColor>& color);
    // Makes the tinted images ahead of their first use.
    void cacheImages(const std::vector<std::string>& names, const QColor& color);
    // A new heading image of the text in the colour (nothing cached).
    QImage textImageNamed(const std::string& text, const std::optional<QColor>& color) const;

    // The bold size the heading text is drawn at: the first of 18, 16, ...,
    // 6 at which it is at most kHeadingMaxTextWidth wide; nothing when even
    // 6 is wider (the heading then reads kNameTooLongText).
    static std::optional<int> headingFontSizeForText(const QString& text);
    // The named image as the application has it: its own resources, else the icon theme.
    static QImage baseImageNamed(const std::string& name);

private:
    struct ColorTable {
        std::mutex lock;
        std::map<std::string, QImage> images;  // guarded by lock
    };
    static QImage createImage(const QImage& image, const QColor& color);

    std::mutex cachesLock_;
    std::map<QRgba64, std::shared_ptr<ColorTable>, bool (*)(QRgba64, QRgba64)> caches_{
        [](QRgba64 a, QRgba64 b) { return quint64(a) < quint64(b); }};  // guarded by cachesLock_
};

// A connection's palette colour as Qt's colour.
QColor qs_colorFromConnectionColor(double red, double green, double blue);
