// Asks the user, in an application-modal window, whether to go on into a
// section of the program known to be unfinished. A warning with an identifier
// can be suppressed for good through its check box (stored in the user
// defaults under kSuppressionKeyPrefix + identifier); one without cannot.
// Escape and the window's close button answer "not to proceed".
#pragma once

#include <optional>
#include <string>

#include "foundation/QSFormat.h"
#include "interface-kit/QSWindowController.h"

class QDialog;

class QSDangerWindowController : public QSWindowController {
    Q_OBJECT
public:
    static constexpr const char* kSuppressionKeyPrefix = "com.orrowfell.core.dangerzone.warning.";
    static constexpr const char* kDefaultHeading = "UNKNOWN BUGS AHEAD";
    static constexpr const char* kDefaultBody =
        "Functionality beyond this point it known to contain flaws and/or malfunctioning or incomplete code. "
        "THIS MAY INCLUDE CRASHING BUGS. Proceed only if crashing is okay.";

    // An unsuppressible warning headed "CODE WORK AHEAD" with the text as
    // body, asked at once; the answer is in returnValue().
    template <typename... Args>
    static std::shared_ptr<QSDangerWindowController> postWarning(std::string_view format, const Args&... args) {
        auto c = controllerWithIdentifier(std::nullopt, "CODE WORK AHEAD", qsFormat(format, args...));
        c->promptUser();
        return c;
    }
    static std::shared_ptr<QSDangerWindowController> controllerWithIdentifier(std::optional<std::string> identifier,
                                                                              std::string heading, std::string body);

    std::string nibName() const override { return "QSDangerWindowController"; }

    bool warningIsCurrentlySuppressed() const;
    void setWarningIsCurrentlySuppressed(bool suppressed);
    // Answers at once (yes) when suppressed; otherwise beeps, asks, logs the
    // answer and closes the window.
    bool promptUser();
    bool returnValue() const { return returnValue_; }

    const std::optional<std::string>& warningIdentifier() const { return warningIdentifier_; }
    void setWarningIdentifier(std::optional<std::string> id) { warningIdentifier_ = std::move(id); }
    const std::string& warningHeading() const { return warningHeading_; }
    void setWarningHeading(std::string heading) { warningHeading_ = std::move(heading); }
    const std::string& warningBody() const { return warningBody_; }
    void setWarningBody(std::string body) { warningBody_ = std::move(body); }

public slots:
    void doProceed(QObject* sender);
    void doCancel(QObject* sender);

protected:
    void windowDidLoad() override;

private:
    void answer(bool proceed);
    QDialog* dialog();

    std::optional<std::string> warningIdentifier_;
    std::string warningHeading_ = kDefaultHeading;
    std::string warningBody_ = kDefaultBody;
    bool returnValue_ = false;
    bool answered_ = false;
};
