// Colour and image operations of the kit: fading a colour's saturation,
// badging, dimming and cascading icons. The geometry of badges and cascades
// is computed by pure functions in the kit's coordinates (origin bottom
// left, y up), converted when drawn.
#pragma once

#include <string>
#include <vector>

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QStringList>

#include "interface-kit/QSGeometry.h"

// The colour with its saturation multiplied by (1 - fraction), the fraction
// clamped to 0...1; hue, brightness and alpha kept.
QColor qs_fadeBy(const QColor& color, float fraction);

// A new image of that size with the icon drawn over it; null when the icon has none.
QImage qs_imageFromIcon(const QIcon& icon, QSSize size);
// The image registered under the name, else the one of that name among the
// application's resources (":/images/<name>"), registered for later; null when neither has it.
QImage qs_imageNamed(const std::string& name);

// The theme name the application falls back on where the desktop names no
// icon theme (or one without the icons asked for).
inline constexpr const char* kQSFallbackIconTheme = "Adwaita";
// Sets the fallback icon theme, and makes it the theme where the desktop
// sets none. The application calls it once at start-up, before its first
// window; calling it again changes nothing.
void qsInstallIconTheme();
// The freedesktop icon names an image name of the toolbar definitions and
// the kit stands for, best first; empty for a name the table lacks.
QStringList qsThemeIconNamesForImageName(const std::string& name);
// The icon an image name stands for: an image registered or bundled under
// the name (qs_imageNamed), else the theme's icon for it; null when neither
// has one.
QIcon qs_iconNamed(const std::string& name);

struct QSBadgeLayout {
    QSSize canvas;
    QSPoint imageOrigin;
    QSPoint badgeOrigin;
};
// A tall image gets a left margin of min(H - W, badge width) so the badge
// fits; the badge sits at the lower right (not below x 0) or the lower left.
QSBadgeLayout qsBadgeLayout(QSSize image, QSSize badge, bool onRight);
// The image with the badge drawn over a lower corner; the image itself
// (after a logged note) when the badge is empty.
QImage qs_badgeWithImage(const QImage& image, const QImage& badge, bool onRight = false);
// The image drawn at half opacity.
QImage qs_dim(const QImage& image);

inline constexpr double kCascadeImageSide = 32;
inline constexpr std::size_t kMaxCascadedImages = 5;
// Where each of `count` images goes: the first at (0, 16), each next one a
// step right and a step down (16 for two images, 8 for three, 5 for four,
// else 4); at most five.
std::vector<QSPoint> qsCascadedImageOrigins(std::size_t count);
QImage qs_imageByCascadingImages(const std::vector<QImage>& images);
