// Small windows of the kit: a viewer of a plain or rich text that keeps
// itself alive until its window closes, and a debugging panel whose typed
// text goes to the log. Main thread only.
#pragma once

#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>

class QTextDocument;
class QTextEdit;
class QLineEdit;
class QWidget;

class QSStringViewer : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kNibName = "QSStringViewer";
    // A new viewer, shown; it belongs to itself until its window closes.
    static QSStringViewer* showString(const std::optional<QString>& string);
    static QSStringViewer* showAttributedString(const QTextDocument* text);

    ~QSStringViewer() override;
    QWidget* window() const { return window_; }
    QTextEdit* textView() const { return textView_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QSStringViewer();
    static QSStringViewer* make();
    void windowWillClose();

    QPointer<QWidget> window_;  // owned
    QTextEdit* textView_ = nullptr;
    std::shared_ptr<QSStringViewer> refToSelf_;  // the viewer itself while its window is open
};

class QSStdErrInputPanel : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kNibName = "com.orrowfell.core.qsstderrinputpanel";
    // The one panel of the process, made on first use.
    static QSStdErrInputPanel& sharedInstance();
    static void showPanel();

    QWidget* window() const { return window_; }
    // Logs the field's text.
    Q_INVOKABLE void writeMessage(QObject* sender);

private:
    QSStdErrInputPanel();
    QPointer<QWidget> window_;
    QPointer<QLineEdit> textField_;
};
