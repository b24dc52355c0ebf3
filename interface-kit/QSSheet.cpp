/*
 * Runs a dialog that is either attached to a host window or stands alone, and reports its end with
 * one action along the responder chain. Loading the form fills the outlets and connects the
 * buttons; showSheet() attaches the dialog or falls back to showWindow(). endSheet() takes effect
 * once: it records the return code, takes the dialog down and then sends the action. Changes to
 * texts, icon or button titles lay a visible sheet out again, where updateLayout() measures the
 * controls and applies the frames that qsSheetLayout() computes.
 */
#include "interface-kit/QSSheet.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QStyle>

#include "interface-kit/QSGeometry.h"
#include "interface-kit/QSResponderChain.h"
#include "interface-kit/QSSheetLayout.h"
#include "interface-kit/QSTextAdditions.h"
#include "interface-kit/QSWindowRegistry.h"

namespace {
// The key under which a host window keeps the sheet attached to it.
constexpr const char* kAttachedSheetProperty = "qsAttachedSheet";

// The QPointer turns null when the sheet is deleted, so an entry left on the host does not block
// the next sheet. A hidden sheet does not count either.
bool hasAttachedSheet(QWidget* host) {
    auto sheet = host->property(kAttachedSheetProperty).value<QPointer<QWidget>>();
    return sheet && sheet->isVisible();
}

// The width is the larger of the present one and the hint: a button 80 wide stays 80 for a hint of
// 60 and grows to 112 for a hint of 112. A shorter title therefore never narrows it. A missing
// button measures zero.
QSSize measureButton(QAbstractButton* button) {
    if (!button) return {};
    QSize hint = button->sizeHint();
    return {double(std::max(button->width(), hint.width())), double(hint.height())};
}

// An attached sheet stands centred on its window (and on the screen whole).
void centreOnHost(QWidget* sheet, QWidget* host) {
    // Works on the outer frames, title bars included, which is also the position move() expects.
    QRect frame = sheet->frameGeometry();
    frame.moveCenter(host->frameGeometry().center());
    sheet->move(frame.topLeft());
    qsFitWindowOnScreen(sheet);
}

// Keeps an attached sheet centred while its window moves or changes size
// (as when the window manager places it); gone with the sheet.
class HostFollower : public QObject {
public:
    // Being a child of the sheet, the filter is deleted with it, and Qt then drops it from the
    // host. The host needs no field, since it arrives as the watched object.
    HostFollower(QWidget* sheet, QWidget* host) : QObject(sheet), sheet_(sheet) { host->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if ((type == QEvent::Move || type == QEvent::Resize) && sheet_->isVisible())
            centreOnHost(sheet_, static_cast<QWidget*>(watched));
        // The host must still handle its own event.
        return false;
    }

private:
    QWidget* sheet_;
};

// The width passes through unchanged; only the height is computed, for the text wrapped at that
// width. Only an explicit RichText format is measured as rich.
QSSize measureLabel(QLabel* label, double width) {
    if (!label) return {};
    bool rich = label->textFormat() == Qt::RichText;
    return {width, qsTextHeightForWidth(label->text(), label->font(), int(width), rich)};
}
}  // namespace

void QSSheet::initWithWindowNibName(const std::string& nibName) {
    QSWindowController::initWithWindowNibName(nibName);
    // The sheet holds a reference to itself until endSheet() lets it go, so its creator need not
    // keep one. shared_from_this() requires that a shared_ptr already owns the object, so this
    // cannot run from a constructor.
    if (keepsItselfAlive()) self_ = shared_from_this();
    // Called for loading the form now, not for its result: setters such as setHeadingText() do
    // nothing while their outlets are null.
    window();
}

QDialog* QSSheet::dialog() { return qobject_cast<QDialog*>(window()); }

// A form may leave out any of these controls. The outlets of missing ones are null, which is why
// the code checks them before each use.
void QSSheet::windowDidLoad() {
    QWidget* w = window();
    txtHeading_ = QSNib::outlet<QLabel>(w, "txtHeading");
    txtBody_ = QSNib::outlet<QLabel>(w, "txtBody");
    txtWindowMessage_ = QSNib::outlet<QLabel>(w, "txtWindowMessage");
    imgIcon_ = QSNib::outlet<QLabel>(w, "imgIcon");
    btnOk_ = QSNib::outlet<QAbstractButton>(w, "btnOk");
    btnCancel_ = QSNib::outlet<QAbstractButton>(w, "btnCancel");
    btnAux_ = QSNib::outlet<QAbstractButton>(w, "btnAux");
    btnHelp_ = QSNib::outlet<QAbstractButton>(w, "btnHelp");
    inputField_ = QSNib::outlet<QLineEdit>(w, "inputField");
    piProgress_ = QSNib::outlet<QProgressBar>(w, "piProgress");
    if (btnOk_) connect(btnOk_, &QAbstractButton::clicked, this, [this] { okButtonPressed(btnOk_); });
    if (btnCancel_) connect(btnCancel_, &QAbstractButton::clicked, this, [this] { cancelButtonPressed(btnCancel_); });
    if (btnAux_) connect(btnAux_, &QAbstractButton::clicked, this, [this] { auxButtonPressed(btnAux_); });
    if (btnHelp_) connect(btnHelp_, &QAbstractButton::clicked, this, [this] { helpButtonPressed(btnHelp_); });
    // Escape and the window's close button reject the dialog: that is Cancel.
    if (auto* d = dialog())
        connect(d, &QDialog::rejected, this, [this] {
            // done() with code 0 also emits rejected, so without this check endSheet() would start
            // a second ending from inside the first.
            if (!ended_) endSheetWithCancelAction();
        });
    updateLayout();
}

void QSSheet::showWindow(QObject* sender) {
    if (requiresModalSessionIfNotSheet_ && dialog()) {
        // Must be set before exec(), which runs its own event loop and returns only when the
        // dialog is finished; endSheet() reads the flag during that time.
        modalSessionInProgress_ = true;
        dialog()->setWindowModality(Qt::ApplicationModal);
        dialog()->exec();
        return;
    }
    QSWindowController::showWindow(sender);
}

void QSSheet::adjustFrameForUserPreferences() {
    QWidget* w = window();
    if (!w) return;
    // Centres the window on the first screen before cascading it: on a screen 1920 wide starting
    // at 0, a sheet 420 wide goes to x = (1920 - 420) / 2 = 750. These moves are not the user's,
    // so the frame is not saved.
    withoutSavingFrames([&] {
        auto screens = qsScreenVisibleFrames();
        if (!screens.empty()) {
            QSRect f = frame(), s = screens.front();
            setFrame({s.x + (s.width - f.width) / 2, s.y + (s.height - f.height) / 2, f.width, f.height});
        }
        cascade();
    });
}

void QSSheet::showSheet(QObject*) {
    // Laid out before showing, so that the centring below works with the final size.
    updateLayout();
    QDialog* d = dialog();
    if (!d) return;
    QWidget* host = hostWindow_ ? hostWindow_->window() : nullptr;
    // Attaches only to a host that has no visible sheet and is not itself run by a QSSheet;
    // otherwise the dialog gets a window of its own.
    if (host && !hasAttachedSheet(host) && !qobject_cast<QSSheet*>(QSResponderChain::windowControllerOf(host))) {
        attached_ = true;
        // Passing the flags keeps the dialog a window. setParent() with the parent alone would
        // clear them and embed it in the host as an ordinary child.
        d->setParent(host, d->windowFlags());
        host->setProperty(kAttachedSheetProperty, QVariant::fromValue(QPointer<QWidget>(d)));
        // open() makes the dialog window modal and returns at once, unlike exec(). The centring
        // follows it because the frame's real size is known only once the window is shown.
        d->open();
        centreOnHost(d, host);
        new HostFollower(d, host);
    } else {
        showWindow(nullptr);
    }
}

void QSSheet::endSheet(int returnCode) {
    if (ended_) return;
    // Set before anything is closed, since closing can lead back here through the rejected signal.
    ended_ = true;
    returnCode_ = returnCode;
    QDialog* d = dialog();
    if (d) {
        // Ends editing, so stringValue() is final.
        if (QWidget* focus = d->focusWidget()) focus->clearFocus();
        if (attached_) {
            // An invalid QVariant removes the property, which frees the host for the next sheet
            // before the action is sent.
            if (QWidget* host = d->parentWidget()) host->setProperty(kAttachedSheetProperty, QVariant());
            d->done(returnCode);
        } else if (modalSessionInProgress_) {
            modalSessionInProgress_ = false;
            d->done(returnCode);
        } else {
            d->hide();
        }
    }
    close();
    // The action may show the next sheet on the same host, so it comes after closing.
    QSResponderChain::sendAction(action_, target_, this);
    // The click that ended the sheet may still be running in one of its methods. Dropping the last
    // reference here could destroy the object under it, so the release waits for the end of the
    // event.
    if (self_) qsReleaseAtEndOfEvent(std::move(self_));
}

void QSSheet::okButtonPressed(QObject*) { endSheetWithOkAction(); }
void QSSheet::cancelButtonPressed(QObject*) { endSheetWithCancelAction(); }
void QSSheet::auxButtonPressed(QObject*) { endSheetWithAuxAction(); }

// invokeMethod() returns false when the delegate has no matching showHelpPage, so that case ends
// in the beep just like a missing page or delegate. A missing anchor is passed as an empty string.
void QSSheet::helpButtonPressed(QObject*) {
    QObject* delegate = QSResponderChain::applicationDelegate();
    if (helpButtonChapter_ && delegate &&
        QMetaObject::invokeMethod(delegate, "showHelpPage", Q_ARG(QString, QString::fromStdString(*helpButtonChapter_)),
                                  Q_ARG(QString, QString::fromStdString(helpButtonAnchor_.value_or("")))))
        return;
    QApplication::beep();
}

void QSSheet::setHeadingText(const std::string& text, bool rich) {
    if (!txtHeading_) return;
    // An explicit format keeps Qt from guessing: as plain text, "<b>" appears as typed.
    // measureLabel() reads the same format to choose how it measures.
    txtHeading_->setTextFormat(rich ? Qt::RichText : Qt::PlainText);
    txtHeading_->setText(QString::fromStdString(text));
    updateLayoutIfVisible();
}

void QSSheet::setBodyText(const std::string& text, bool rich) {
    if (!txtBody_) return;
    txtBody_->setTextFormat(rich ? Qt::RichText : Qt::PlainText);
    txtBody_->setText(QString::fromStdString(text));
    updateLayoutIfVisible();
}

void QSSheet::setIcon(const QIcon& icon) {
    if (!imgIcon_) return;
    if (icon.isNull())
        imgIcon_->clear();
    else
        imgIcon_->setPixmap(icon.pixmap(imgIcon_->size(), imgIcon_->devicePixelRatioF()));
    imgIcon_->setVisible(!icon.isNull());
    updateLayoutIfVisible();
}

// Asks for the pixmap rather than for visibility, because a label in a window not yet shown is
// never visible and the first layout would leave out its icon.
bool QSSheet::hasIcon() const {
    return imgIcon_ && !imgIcon_->pixmap().isNull();
}

// Compares the characters, not the pointers. Any name other than the stop and caution ones gives
// the information icon.
void QSSheet::setStandardIcon(const char* which) {
    QStyle::StandardPixmap p = std::string_view(which) == kStopIcon      ? QStyle::SP_MessageBoxCritical
                               : std::string_view(which) == kCautionIcon ? QStyle::SP_MessageBoxWarning
                                                                         : QStyle::SP_MessageBoxInformation;
    setIcon(QApplication::style()->standardIcon(p));
}

void QSSheet::setWindowMessage(const std::string& text) {
    if (txtWindowMessage_) txtWindowMessage_->setText(QString::fromStdString(text));
    updateLayoutIfVisible();
}

void QSSheet::setButtonTitle(QAbstractButton* button, const std::string& title) {
    if (!button) return;
    button->setText(QString::fromStdString(title));
    updateLayoutIfVisible();
}

void QSSheet::setOkButtonTitle(const std::string& title) { setButtonTitle(btnOk_, title); }
void QSSheet::setCancelButtonTitle(const std::string& title) { setButtonTitle(btnCancel_, title); }
void QSSheet::setAuxButtonTitle(const std::string& title) { setButtonTitle(btnAux_, title); }

void QSSheet::setHelpButtonPage(const std::optional<std::string>& page, const std::optional<std::string>& anchor) {
    helpButtonChapter_ = page;
    helpButtonAnchor_ = anchor;
    // The page alone decides whether the button shows; an anchor without a page leaves it hidden.
    if (btnHelp_) btnHelp_->setVisible(page.has_value());
}

// Deleting null does nothing, so a second call is harmless. Afterwards the button measures as zero
// and title changes skip it.
void QSSheet::removeAuxButton() {
    delete btnAux_.data();
    btnAux_ = nullptr;
}

void QSSheet::removeCancelButton() {
    delete btnCancel_.data();
    btnCancel_ = nullptr;
}

// No value means the form has no input field; a field left blank gives an empty string.
std::optional<std::string> QSSheet::stringValue() const {
    if (!inputField_) return std::nullopt;
    return inputField_->text().toStdString();
}

void QSSheet::makeInputSecure() {
    if (inputField_) inputField_->setEchoMode(QLineEdit::Password);
}

// A hidden sheet can wait, since showSheet() lays it out before showing it.
void QSSheet::updateLayoutIfVisible() {
    if (window() && window()->isVisible()) updateLayout();
}

void QSSheet::updateLayout() {
    QWidget* w = window();
    if (!w) return;
    QSSheetLayoutInput in;
    in.content = {double(w->width()), double(w->height())};
    in.ok = measureButton(btnOk_);
    in.cancel = measureButton(btnCancel_);
    in.aux = measureButton(btnAux_);
    in.hasIcon = hasIcon();
    if (imgIcon_) imgIcon_->setVisible(in.hasIcon);
    // An empty message line takes no room the text column could need.
    if (txtWindowMessage_) txtWindowMessage_->setVisible(!txtWindowMessage_->text().isEmpty());
    // The texts fill the column right of the icon (or of the margin).
    double textWidth = w->width() - (in.hasIcon ? kSheetTextLeft : kSheetTextLeftWithoutIcon) - kSheetTextRightMargin;
    in.hasHeading = txtHeading_ != nullptr;
    in.heading = measureLabel(txtHeading_, textWidth);
    in.body = measureLabel(txtBody_, textWidth);
    // Only one accessory is placed, and the input field wins over the progress bar when a form has
    // both.
    QWidget* accessory = inputField_ ? static_cast<QWidget*>(inputField_) : piProgress_;
    if (accessory) in.accessory = {double(accessory->width()), double(accessory->sizeHint().height())};
    // With no message, in.message keeps its zero height and the line is not placed below. Word
    // wrap has to be on, or the label would not break its text the way the height was measured.
    if (txtWindowMessage_ && !txtWindowMessage_->text().isEmpty()) {
        txtWindowMessage_->setWordWrap(true);
        in.message = measureLabel(txtWindowMessage_, textWidth);
    }
    QSSheetLayout out = qsSheetLayout(in);
    // The window is resized only when the layout needs more room: at 420 by 150, a need of 420 by
    // 180 enlarges it, while 420 by 130 changes nothing. Frames are not saved for this automatic
    // change.
    withoutSavingFrames([&] {
        if (out.content.width > in.content.width || out.content.height > in.content.height)
            w->resize(qRound(out.content.width), qRound(out.content.height));
        // Read after the resize, so the computed frames are converted against the final content
        // size.
        QRect content(0, 0, w->width(), w->height());
        auto place = [&](QWidget* widget, const QSRect& r) {
            if (widget) widget->setGeometry(qsToQtRect(r, content));
        };
        place(txtHeading_, out.heading);
        place(txtBody_, out.body);
        place(accessory, out.accessory);
        if (in.message.height > 0) place(txtWindowMessage_, out.message);
        place(btnAux_, out.aux);
        place(btnOk_, out.ok);
        place(btnCancel_, out.cancel);
    });
}
