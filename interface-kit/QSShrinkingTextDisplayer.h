// A one-line text display for the information window's forms. Despite its
// name it never shrinks its text: the line is drawn from the view's
// bottom-left corner, in the displayer's font (the system font without one)
// and the control-text colour; a line wider than the view loses its middle
// to "…" and the whole line is the tooltip.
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
        setAccessibleName(string);
        updateToolTip();
        update();
    }
    // The line as drawn at the view's width.
    QString displayedString() const;
    // Without a font of its own the displayer uses the system font.
    QFont displayFont() const;
    void setDisplayFont(std::optional<QFont> font) {
        font_ = std::move(font);
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateToolTip();

    QString string_;
    std::optional<QFont> font_;
};
