/*
 * Turns failures and outside requests into ordinary work on the main thread. Events pass through
 * notify, which takes out the larger-font shortcut and catches what an event handler throws;
 * reportException logs it, moves to the main thread and runs a modal alert, after which the event
 * loop goes on. A termination signal travels through a pipe to a socket notifier, and the session
 * manager's request arrives as a Qt signal; both draw on one stored handler, so whichever comes
 * first uses it up. From the prerelease alert, a tester can have a command file written and run in
 * a terminal to attach GDB.
 */
#include "shell/TAApplication.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QKeyEvent>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QStandardPaths>

#include "foundation/QSException.h"
#include "foundation/QSFileManager.h"
#include "foundation/QSFormat.h"
#include "foundation/QSMainThread.h"
#include "foundation/QSUserDefaults.h"
#include "foundation/VarendalLogger.h"
#include "interface-kit/QSResponderChain.h"

namespace {
constexpr const char* kAlertTitle = "Application Error";
// The two %@ are filled by makeExceptionAlert with the name and then the reason, so a changed or
// translated text must keep both, in that order.
constexpr const char* kPrereleaseText =
    "Tamo encountered an unhandled error. As described in the Tamo Alpha Tester's Guide, this will probably happen "
    "often with these early pre-alpha and alpha builds.\n\n\n%@: %@\n\n\nYou probably don't have to restart the "
    "program, just know that whatever you were doing doesn't quite work yet. If the problem does meet the bug "
    "reporting guidelines for this build, then by all means please file one and accept our thanks.\n\nInternal and "
    "advanced testers can GDB Attach now if desired.";
// Split in two because the address is joined on between the halves; this text does not go through
// qsFormat, so a percent sign in the address stays as it is.
constexpr const char* kReleaseText =
    "Tamo encountered an unhandled error. This is not a normal occurrence; it means that there is a bug in the "
    "program. It is probably a good idea to quit Tamo and restart it.\n\nIf you'd like to help get this problem "
    "fixed, please drop us a line at ";
constexpr const char* kReleaseTextEnd = " and describe what you were doing when this happened.\n\n ";

// A missing setting, a value that is not text and an empty text all give the default address, so
// the alert never shows a gap in its sentence.
std::string supportEmailAddress() {
    auto value = QSUserDefaults::standardUserDefaults().objectForKey(TAApplication::kSupportEmailKey);
    const std::string* text = value ? value->asString() : nullptr;
    return text && !text->empty() ? *text : TAApplication::kDefaultSupportEmail;
}
}  // namespace

TAApplication::TAApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The thread that makes the application object is the main thread.
    QSMainThread::markCurrentThreadAsMain();
}

TAApplication::~TAApplication() = default;

namespace {

// The write end of the pipe the termination signals are told through: a
// signal handler may only write(2).
int gTerminationPipe = -1;

void terminationSignalReceived(int) {
    // The signal can land between a failed call and the code that reads its errno, so the value is
    // put back before returning.
    const int saved = errno;
    const char byte = 1;
    // The result can be dropped: the pipe does not block, and if it is full, bytes are already
    // waiting that will wake the notifier.
    if (gTerminationPipe >= 0) (void)::write(gTerminationPipe, &byte, 1);
    errno = saved;
}

}  // namespace

void TAApplication::handleTerminationRequests(std::function<void()> handler) {
    terminationHandler_ = std::move(handler);
    int fds[2];
    // The pipe and signal actions are set up once per process; a later call only replaces the
    // handler here. O_NONBLOCK keeps the signal handler from stalling and lets the drain loop end,
    // and O_CLOEXEC keeps the pipe out of programs started from here.
    if (gTerminationPipe < 0 && ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        gTerminationPipe = fds[1];
        auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this, fd = fds[0]] {
            char bytes[16];
            // Emptied fully, or the notifier would fire again for the bytes left. Three quick
            // signals leave three bytes: one read takes them, the next fails with EAGAIN, and the
            // handler runs once.
            while (::read(fd, bytes, sizeof bytes) > 0) {}
            // The member is cleared before the call, so a second signal that arrives while the
            // handler runs its own event loop finds nothing to call.
            if (auto handler = std::exchange(terminationHandler_, nullptr)) handler();
        });
        struct sigaction action {};
        action.sa_handler = terminationSignalReceived;
        sigemptyset(&action.sa_mask);
        // SA_RESTART lets restartable system calls that the signal interrupts carry on instead of
        // failing with EINTR in unrelated code.
        action.sa_flags = SA_RESTART;
        for (int signal : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(signal, &action, nullptr);
    }
    // At logout the session manager asks first; the application then ends.
    connect(this, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
        if (auto handler = std::exchange(terminationHandler_, nullptr)) handler();
    });
}

// Null before the application object exists, and when it is a plain QApplication.
TAApplication* TAApplication::sharedApplication() { return qobject_cast<TAApplication*>(QCoreApplication::instance()); }

bool TAApplication::isIncreaseFontSizeShortcut(const QKeyEvent& event) {
    // The test is on the key's meaning, not its position: on a US keyboard Ctrl+Shift+"=" arrives
    // as Key_Plus and matches, while Ctrl+"=" is Key_Equal and does not.
    if (event.type() != QEvent::KeyPress || event.key() != Qt::Key_Plus) return false;
    const Qt::KeyboardModifiers mods = event.modifiers();
    return (mods & Qt::ControlModifier) && !(mods & (Qt::AltModifier | Qt::MetaModifier));
}

bool TAApplication::notify(QObject* receiver, QEvent* event) {
    try {
        // Tested before delivery, so the receiver never sees this key press, and inside the try,
        // so an exception from the action is reported too.
        if (event->type() == QEvent::KeyPress && isIncreaseFontSizeShortcut(*static_cast<QKeyEvent*>(event))) {
            QSResponderChain::sendAction(kIncreaseFontSizeAction, nullptr, nullptr);
            return true;
        }
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        // An exception must not unwind through Qt's event loop.
        reportException(e);
    } catch (...) {
        mainThreadReportException("unknown exception", "");
    }
    return false;
}

void TAApplication::reportException(const std::exception& exception) {
    const auto* ours = dynamic_cast<const TAException*>(&exception);
    const std::string name = ours ? ours->name() : "std::exception";
    const std::string reason = exception.what();
    // Logged before the alert, so the record exists even while the dialog is still waiting for an
    // answer.
    VLOG_ALWAYS("Uncaught exception %@: %@", name, reason);
    // The block borrows name and reason by reference, which holds because this call returns only
    // after the block has run.
    QSMainThread::performAndWait([&] { mainThreadReportException(name, reason); });
}

QMessageBox* TAApplication::makeExceptionAlert(const std::string& name, const std::string& reason) {
    auto* alert = new QMessageBox(QMessageBox::Critical, tr(kAlertTitle), QString(), QMessageBox::NoButton);
    alert->setObjectName("exceptionAlert");
    // The box has no parent and deletes itself when closed, so the pointer must not be used after
    // exec; a caller that never shows it has to delete it.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    if (isPrereleaseVersion_) {
        alert->setText(QString::fromStdString(qsFormat(tr(kPrereleaseText).toStdString(), name, reason)));
        alert->setDefaultButton(alert->addButton(tr("Tamo Sucks"), QMessageBox::AcceptRole));
        QPushButton* attach = alert->addButton(tr("GDB Attach!"), QMessageBox::ActionRole);
        attach->setObjectName("gdbAttachButton");
        connect(attach, &QPushButton::clicked, this, [this] { gdbAttach(); });
        alert->addButton(tr("Orrow Fell Sucks"), QMessageBox::RejectRole);
    } else {
        alert->setText(tr(kReleaseText) + QString::fromStdString(supportEmailAddress()) + tr(kReleaseTextEnd));
        alert->setDefaultButton(alert->addButton(tr("Tamo Sucks"), QMessageBox::AcceptRole));
        alert->addButton(tr("I Forgive You"), QMessageBox::RejectRole);
        alert->addButton(tr("Orrow Fell Sucks"), QMessageBox::RejectRole);
    }
    return alert;
}

// exec runs a nested event loop. Events keep passing through notify meanwhile, so a further
// exception can open a second alert on top of this one.
void TAApplication::mainThreadReportException(const std::string& name, const std::string& reason) {
    makeExceptionAlert(name, reason)->exec();
}

std::optional<std::string> TAApplication::writeDebuggerCommandFile() {
    auto folder = QSFileManager::pathToUserTempFolder();
    if (!folder) return std::nullopt;
    const std::string path = QSFileManager::uniqueFilenameAtPath(*folder, "command");
    // New file only, owner only: a file planted under the name is never
    // written or run.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
    if (fd < 0) {
        VLOG_ALWAYS("Could not create the debugger command file %@", path);
        return std::nullopt;
    }
    const std::string text = qsFormat("gdb attach %d", int(::getpid()));
    // A short write counts as a failure, since half a command must not be run. The close stands on
    // its own line so that the descriptor is closed even then, and the file must be closed before
    // it can be executed.
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(path.c_str());
        return std::nullopt;
    }
    return path;
}

bool TAApplication::gdbAttach() {
    auto path = writeDebuggerCommandFile();
    if (!path) return false;
    // The desktop's terminal runs the command file.
    const QString terminal = QStandardPaths::findExecutable("x-terminal-emulator");
    if (terminal.isEmpty()) {
        VLOG_ALWAYS("No terminal to attach the debugger from; the command is in %@", *path);
        return false;
    }
    // True means the terminal was started, not that the debugger attached. The path is passed as
    // an argument of its own, so spaces in it need no quoting.
    return QProcess::startDetached(terminal, {"-e", QString::fromStdString(*path)});
}

void TAApplication::assertInMainThreadWithFile(const char* file, int line) { QSMainThread::assertInMainThread(file, line); }

void TAApplication::assertNotMainThreadWithFile(const char* file, int line) {
    // Thrown from code that runs inside an event handler, this ends up in notify and is shown as
    // an alert.
    if (QSMainThread::isMainThread())
        throw OrrowfellThreadingException(qsFormat(
            "A code segment marked SUBTHREAD_ONLY was executed in the main thread. This indicates a bug. "
            "(File:%@ Line:%d)",
            std::string(file), line));
}
