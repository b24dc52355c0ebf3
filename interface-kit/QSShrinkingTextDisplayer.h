// A one-line text display for the information window's forms. Despite its
// name it never shrinks its text: the line is drawn as it is, from the
// view's bottom-left corner, in the displayer's font (the message font at
// 11 points without one) and the control-text colour.
#pragma once

#include <optional>

#include <QFont>
#include <QWidget>

class QSShrinkingTextDisplayer : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    const QString& string() const { return string_; }
    void setString(const QString& string) {
        string_ = string;
        update();
    }
    // Without a font of its own the displayer uses the message font at 11 points.
    QFont displayFont() const;
    void setDisplayFont(std::optional<QFont> font) {
        font_ = std::move(font);
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString string_;
    std::optional<QFont> font_;
};
