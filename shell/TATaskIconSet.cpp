/*
 * Renders theme icons into images, wraps them as engine icons, and unwraps them again when one
 * needs the caution badge.
 */
#include "shell/TATaskIconSet.h"

#include <QIcon>

#include "interface-kit/QSImageAdditions.h"

namespace {
QImage themeImage(const char* name, const char* fallback, int side) {
    QIcon icon = QIcon::fromTheme(QString::fromLatin1(name), QIcon::fromTheme(QString::fromLatin1(fallback)));
    return qs_imageFromIcon(icon, {double(side), double(side)});
}
}  // namespace

QImage TATaskImage::imageOf(const std::shared_ptr<const TAImage>& icon) {
    auto* image = dynamic_cast<const TATaskImage*>(icon.get());
    return image ? image->image() : QImage();
}

std::shared_ptr<const TAImage> TATaskIconSet::defaultTaskIcon() {
    // Threads that ask at the same time wait here for the one drawing, so all of them get the same
    // image.
    std::call_once(defaultTaskIconOnce_, [this] {
        defaultTaskIcon_ = std::make_shared<TATaskImage>(themeImage("network-transmit-receive", "folder-remote", kIconSide));
    });
    return defaultTaskIcon_;
}

std::shared_ptr<const TAImage> TATaskIconSet::badgeWithAlertCautionIcon(const std::shared_ptr<const TAImage>& icon) {
    QImage base = TATaskImage::imageOf(icon);
    // An icon without an image of its own is badged on the default icon instead.
    if (base.isNull()) base = TATaskImage::imageOf(defaultTaskIcon());
    // The badge has half the icon's side: 16 of 32 pixels.
    const QImage caution = themeImage("dialog-warning", "emblem-important", kIconSide / 2);
    return std::make_shared<TATaskImage>(qs_badgeWithImage(base, caution, true));
}
