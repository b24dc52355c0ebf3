// The task icons as the application draws them: theme icons, and the
// caution badge of a failed task. TATaskImage carries a QImage through
// the engine, which never looks inside.
#pragma once

#include <mutex>

#include <QImage>

#include "tasks/TAShellServices.h"

class TATaskImage final : public TAImage {
public:
    explicit TATaskImage(QImage image) : image_(std::move(image)) {}
    const QImage& image() const { return image_; }
    // The image behind an engine icon; null for none or another kind.
    static QImage imageOf(const std::shared_ptr<const TAImage>& icon);

private:
    QImage image_;
};

class TATaskIconSet final : public TATaskIcons {
public:
    // Task icons are drawn at this size.
    static constexpr int kIconSide = 32;

    // Drawn once and kept: every ended task without an icon of its own asks.
    std::shared_ptr<const TAImage> defaultTaskIcon() override;
    std::shared_ptr<const TAImage> badgeWithAlertCautionIcon(const std::shared_ptr<const TAImage>& icon) override;

private:
    std::once_flag defaultTaskIconOnce_;
    std::shared_ptr<const TAImage> defaultTaskIcon_;  // set once, under defaultTaskIconOnce_
};
