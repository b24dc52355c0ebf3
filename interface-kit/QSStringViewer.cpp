/*
 * Builds two small windows from nibs and gives them different lifetimes. A viewer is made, filled
 * and shown in one call and holds the shared reference to itself, which it gives up when its event
 * filter sees the window close. The input panel is a single object that sends its field's text to
 * the log, from the button or on Return.
 */
#include "interface-kit/QSStringViewer.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLineEdit>
#include <QTextEdit>

#include "foundation/VarendalLogger.h"
#include "interface-kit/QSNibTable.h"
#include "interface-kit/QSTextAdditions.h"
#include "interface-kit/QSWindowRegistry.h"

QSStringViewer::QSStringViewer() {
    if (auto nib = QSNibTable::shared().nibNamed(kNibName)) window_ = nib->instantiate();
    if (window_) {
        textView_ = QSNib::outlet<QTextEdit>(window_, "textView");
        window_->installEventFilter(this);
    }
}

// A window already destroyed elsewhere has cleared the QPointer, and deleting null does nothing.
QSStringViewer::~QSStringViewer() { delete window_.data(); }

QSStringViewer* QSStringViewer::make() {
    // Until refToSelf_ is set this local pointer is the sole owner, so an early return deletes the
    // half-made viewer with its window, and callers get null.
    std::shared_ptr<QSStringViewer> viewer(new QSStringViewer);
    if (!viewer->window_ || !viewer->textView_) return nullptr;
    viewer->refToSelf_ = viewer;
    return viewer.get();
}

QSStringViewer* QSStringViewer::showString(const std::optional<QString>& string) {
    QSStringViewer* v = make();
    if (!v) return nullptr;
    v->textView_->setPlainText(string.value_or(QStringLiteral("(null)")));
    v->window_->show();
    return v;
}

QSStringViewer* QSStringViewer::showAttributedString(const QTextDocument* text) {
    QSStringViewer* v = make();
    if (!v) return nullptr;
    if (text)
        qs_setAttributedStringValue(v->textView_, *text);
    else
        v->textView_->setPlainText(QStringLiteral("(null)"));
    v->window_->show();
    return v;
}

bool QSStringViewer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Close) windowWillClose();
    return QObject::eventFilter(watched, event);
}

// Releasing at once could delete the viewer and its window while both are still handling this
// event.
void QSStringViewer::windowWillClose() {
    // Alive until the close has been handled, then gone.
    if (refToSelf_) qsReleaseAtEndOfEvent(std::move(refToSelf_));
}

QSStdErrInputPanel::QSStdErrInputPanel() {
    if (auto nib = QSNibTable::shared().nibNamed(kNibName)) window_ = nib->instantiate();
    if (!window_) return;
    textField_ = QSNib::outlet<QLineEdit>(window_, "textField");
    if (auto* button = QSNib::outlet<QAbstractButton>(window_, "writeButton"))
        connect(button, &QAbstractButton::clicked, this, [this, button] { writeMessage(button); });
    // Return writes as the button does.
    if (textField_) connect(textField_, &QLineEdit::returnPressed, this, [this] { writeMessage(textField_); });
}

QSStdErrInputPanel& QSStdErrInputPanel::sharedInstance() {
    // Made on the first call and never deleted, so no destructor runs at exit.
    static QSStdErrInputPanel* panel = new QSStdErrInputPanel;
    return *panel;
}

void QSStdErrInputPanel::showPanel() {
    if (QWidget* w = sharedInstance().window_) w->show();
}

void QSStdErrInputPanel::writeMessage(QObject*) {
    VarendalLogger::sharedLogger().logWithLevel(0, "QSStdErrInputPanel", 19, "%@",
                                                textField_ ? textField_->text().toStdString() : std::string());
}
