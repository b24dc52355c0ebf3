/*
 * Runs a modal warning and turns the way it was closed into a yes or no. promptUser fills in the
 * form and blocks in exec() until answer() records the choice and ends the dialog, or until the
 * dialog is rejected by other means, which also counts as no. The suppression flag lives in the
 * user defaults, so it is shared by all controllers with the same identifier.
 */
#include "interface-kit/QSDangerWindowController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>

#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalLogger.h"

std::shared_ptr<QSDangerWindowController> QSDangerWindowController::controllerWithIdentifier(
    std::optional<std::string> identifier, std::string heading, std::string body) {
    auto c = controller<QSDangerWindowController>();
    c->setWarningIdentifier(std::move(identifier));
    c->setWarningHeading(std::move(heading));
    c->setWarningBody(std::move(body));
    return c;
}

QDialog* QSDangerWindowController::dialog() { return qobject_cast<QDialog*>(window()); }

void QSDangerWindowController::windowDidLoad() {
    QWidget* w = window();
    if (auto* b = QSNib::outlet<QAbstractButton>(w, "btnProceed"))
        connect(b, &QAbstractButton::clicked, this, [this, b] { doProceed(b); });
    if (auto* b = QSNib::outlet<QAbstractButton>(w, "btnCancel"))
        connect(b, &QAbstractButton::clicked, this, [this, b] { doCancel(b); });
    // The choice is stored as soon as the box is toggled, whichever button follows.
    if (auto* box = QSNib::outlet<QCheckBox>(w, "chkSuppress"))
        connect(box, &QCheckBox::toggled, this, [this](bool on) { setWarningIsCurrentlySuppressed(on); });
    if (auto* d = dialog())
        connect(d, &QDialog::rejected, this, [this] {
            // Cancel also ends in a rejected signal, but has set answered_ by then; this handles a
            // dismissal that went through neither button.
            if (!answered_) answer(false);
        });
}

bool QSDangerWindowController::warningIsCurrentlySuppressed() const {
    // Without an identifier there is no key to look up, so the warning is asked each time.
    if (!warningIdentifier_) return false;
    return QSUserDefaults::standardUserDefaults().boolForKey(kSuppressionKeyPrefix + *warningIdentifier_);
}

void QSDangerWindowController::setWarningIsCurrentlySuppressed(bool suppressed) {
    if (!warningIdentifier_) return;
    QSUserDefaults::standardUserDefaults().setBool(suppressed, kSuppressionKeyPrefix + *warningIdentifier_);
}

bool QSDangerWindowController::promptUser() {
    if (warningIsCurrentlySuppressed()) return true;
    QApplication::beep();
    QDialog* d = dialog();
    if (d) {
        if (auto* l = QSNib::outlet<QLabel>(d, "warningHeading")) l->setText(QString::fromStdString(warningHeading_));
        if (auto* l = QSNib::outlet<QLabel>(d, "warningBody")) l->setText(QString::fromStdString(warningBody_));
        if (auto* box = QSNib::outlet<QCheckBox>(d, "chkSuppress")) {
            // Clearing a box left ticked by an earlier prompt would otherwise emit toggled and
            // write false to the defaults.
            QSignalBlocker quiet(box);
            box->setChecked(false);
            box->setEnabled(warningIdentifier_.has_value());
        }
        // Reset for each prompt, since the same controller can ask again.
        answered_ = false;
        d->setWindowModality(Qt::ApplicationModal);
        d->exec();
    }
    VarendalLogger::sharedLogger().logWithLevel(0, "QSDangerWindowController", 106,
                                                "Note: User was warned for identifier %@, and has chosen %@",
                                                warningIdentifier_.value_or("(null)"),
                                                returnValue_ ? "to proceed" : "not to proceed");
    close();
    return returnValue_;
}

void QSDangerWindowController::answer(bool proceed) {
    answered_ = true;
    returnValue_ = proceed;
    // The answer is recorded before done(), whose rejected signal reads answered_. A dialog
    // already hidden by Escape is not finished twice.
    if (QDialog* d = dialog(); d && d->isVisible()) d->done(proceed ? QDialog::Accepted : QDialog::Rejected);
}

void QSDangerWindowController::doProceed(QObject*) { answer(true); }
void QSDangerWindowController::doCancel(QObject*) { answer(false); }
