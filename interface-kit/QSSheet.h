// The one alert of the application: information, warnings, errors,
// confirmations with two or three buttons, progress, and single-line text or
// password entry. Made by a class function, given its texts, host window,
// target and action, then shown with showSheet(). It attaches to its host
// as a window-modal dialog when it can; otherwise it opens as a window of
// its own, application-modal (exec) when asked. When it ends (a button,
// Escape or the window's close button, which is Cancel) it records its
// return code, closes, and sends its action once, with itself as sender,
// so the receiver reads returnCode(), stringValue() and userInfo().
//
// A sheet keeps itself alive from creation until it ends; callers need not
// hold it. Main thread only.
#pragma once

#include <optional>
#include <string>

#include <QIcon>
#include <QPointer>
#include <QVariantMap>

#include "foundation/QSFormat.h"
#include "interface-kit/QSWindowController.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

class QDialog;

class QSSheet : public QSWindowController {
    Q_OBJECT
public:
    static constexpr int kReturnNone = -1;
    static constexpr int kReturnOk = 0;
    static constexpr int kReturnCancel = 1;
    static constexpr int kReturnAux = 2;

    // OK, Cancel and auxiliary buttons.
    template <typename S = QSSheet>
    static std::shared_ptr<S> sheet() { return controller<S>(); }
    // OK only.
    template <typename S = QSSheet>
    static std::shared_ptr<S> infoSheet() {
        auto s = sheet<S>();
        s->removeCancelButton();
        s->removeAuxButton();
        return s;
    }
    template <typename S = QSSheet>
    static std::shared_ptr<S> noteSheet() { return withIcon(infoSheet<S>(), kNoteIcon); }
    template <typename S = QSSheet>
    static std::shared_ptr<S> cautionSheet() { return withIcon(infoSheet<S>(), kCautionIcon); }
    template <typename S = QSSheet>
    static std::shared_ptr<S> stopSheet() { return withIcon(infoSheet<S>(), kStopIcon); }
    // OK and Cancel.
    template <typename S = QSSheet>
    static std::shared_ptr<S> confirmationSheet() {
        auto s = sheet<S>();
        s->removeAuxButton();
        return s;
    }
    template <typename S = QSSheet>
    static std::shared_ptr<S> progressSheet() { return sheetWithWindowNibName<S>(S::kProgressNib); }
    template <typename S = QSSheet>
    static std::shared_ptr<S> stringEntrySheet() { return sheetWithWindowNibName<S>(S::kStringEntryNib); }
    // A string-entry sheet whose field shows bullets.
    template <typename S = QSSheet>
    static std::shared_ptr<S> passwordEntrySheet() {
        auto s = stringEntrySheet<S>();
        s->makeInputSecure();
        return s;
    }
    template <typename S = QSSheet>
    static std::shared_ptr<S> sheetWithWindowNibName(const std::string& nib) { return controller<S>(nib); }

    static constexpr const char* kPlainNib = "com.orrowfell.core.qssheet.sheet";
    static constexpr const char* kProgressNib = "com.orrowfell.core.qssheet.progress";
    static constexpr const char* kStringEntryNib = "com.orrowfell.core.qssheet.stringentrysheet";

    explicit QSSheet(std::string nib = kPlainNib) : nib_(std::move(nib)) {}
    std::string nibName() const override { return nib_; }

    void showWindow(QObject* sender = nullptr) override;
    void adjustFrameForUserPreferences() override;
    void showSheet(QObject* sender = nullptr);

    template <typename... Args>
    void setHeading(std::string_view format, const Args&... args) { setHeadingText(qsFormat(format, args...), false); }
    void setAttributedHeading(const std::string& html) { setHeadingText(html, true); }
    template <typename... Args>
    void setBody(std::string_view format, const Args&... args) { setBodyText(qsFormat(format, args...), false); }
    void setAttributedBody(const std::string& html) { setBodyText(html, true); }
    // A null icon hides the icon view; the text then takes its column.
    void setIcon(const QIcon& icon);
    bool hasIcon() const;
    void setWindowMessage(const std::string& text);
    void setOkButtonTitle(const std::string& title);
    void setCancelButtonTitle(const std::string& title);
    void setAuxButtonTitle(const std::string& title);
    // The Help button shows while a page is set.
    void setHelpButtonPage(const std::optional<std::string>& page, const std::optional<std::string>& anchor);
    void removeAuxButton();
    void removeCancelButton();

    // Receiver of the action (nullptr: the responder chain).
    QObject* target() const { return target_; }
    void setTarget(QObject* target) { target_ = target; }
    // Sent when the sheet ends: an invokable `void <action>(QObject* sheet)`.
    const std::string& action() const { return action_; }
    void setAction(std::string action) { action_ = std::move(action); }
    QWidget* hostWindow() const { return hostWindow_; }
    void setHostWindow(QWidget* window) { hostWindow_ = window; }
    bool requiresModalSessionIfNotSheet() const { return requiresModalSessionIfNotSheet_; }
    void setRequiresModalSessionIfNotSheet(bool modal) { requiresModalSessionIfNotSheet_ = modal; }
    QVariantMap& userInfo() { return userInfo_; }
    void setUserInfo(QVariantMap info) { userInfo_ = std::move(info); }
    // Kept with the sheet; the layout does not place it.
    QWidget* accessoryView() const { return accessoryView_; }
    void setAccessoryView(QWidget* view) { accessoryView_ = view; }

    // -1 until the sheet ends; then 0 OK, 1 Cancel, 2 auxiliary.
    int returnCode() const { return returnCode_; }
    QLineEdit* inputField() const { return inputField_; }
    // The entry field's text; nothing without an entry field.
    std::optional<std::string> stringValue() const;
    QProgressBar* progressIndicator() const { return piProgress_; }
    QDialog* dialog();
    // Whether the sheet is attached to its host window.
    bool isAttached() const { return attached_; }

    void endSheetWithOkAction() { endSheet(kReturnOk); }
    void endSheetWithCancelAction() { endSheet(kReturnCancel); }
    void endSheetWithAuxAction() { endSheet(kReturnAux); }

    // Runs the self-sizing layout.
    void updateLayout();

public slots:
    void okButtonPressed(QObject* sender);
    void cancelButtonPressed(QObject* sender);
    void auxButtonPressed(QObject* sender);
    void helpButtonPressed(QObject* sender);

protected:
    void initWithWindowNibName(const std::string& nibName) override;
    void windowDidLoad() override;
    // Whether the sheet holds itself alive until it ends.
    virtual bool keepsItselfAlive() const { return true; }

    static constexpr const char* kNoteIcon = "note";
    static constexpr const char* kCautionIcon = "caution";
    static constexpr const char* kStopIcon = "stop";
    template <typename S>
    static std::shared_ptr<S> withIcon(std::shared_ptr<S> s, const char* which) {
        s->setStandardIcon(which);
        return s;
    }
    void setStandardIcon(const char* which);

private:
    void endSheet(int returnCode);
    void setHeadingText(const std::string& text, bool rich);
    void setBodyText(const std::string& text, bool rich);
    void setButtonTitle(QAbstractButton* button, const std::string& title);
    void updateLayoutIfVisible();
    void makeInputSecure();

    std::string nib_;
    QPointer<QObject> target_;
    std::string action_;
    QPointer<QWidget> hostWindow_;
    QPointer<QWidget> accessoryView_;
    bool requiresModalSessionIfNotSheet_ = false;
    QVariantMap userInfo_;
    int returnCode_ = kReturnNone;
    std::optional<std::string> helpButtonChapter_, helpButtonAnchor_;
    // Outlets, found by objectName; null once removed or when the form lacks them.
    QPointer<QLabel> txtHeading_, txtBody_, txtWindowMessage_, imgIcon_;
    QPointer<QAbstractButton> btnOk_, btnCancel_, btnAux_, btnHelp_;
    QPointer<QLineEdit> inputField_;
    QPointer<QProgressBar> piProgress_;
    bool modalSessionInProgress_ = false;
    bool attached_ = false;
    bool ended_ = false;
    std::shared_ptr<QSWindowController> self_;  // held until the sheet ends
};
