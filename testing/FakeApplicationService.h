// A stand-in for the running application on a private session bus (see
// SessionBus): it owns the application's bus name, takes every call to the
// application's object path, keeps it, lets the test look at it while the
// caller waits, and answers what the test says (by default an empty reply).
// Also runs a program to its end while the service answers, since both
// live on this thread's event loop.
//
// Header-only, for tests that link Qt (Core and DBus); a QCoreApplication
// must exist. Not thread-safe: everything happens on the test's thread.
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QProcess>
#include <QtCore/QTimer>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVirtualObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "session/TAApplicationBus.h"

namespace tamo::testing {

class FakeApplicationService : public QDBusVirtualObject {
public:
    // Answers a call (message.createReply(...) or createErrorReply(...)).
    using Answer = std::function<QDBusMessage(const QDBusMessage& call)>;

    explicit FakeApplicationService(const std::string& busAddress)
        : connectionName_(QStringLiteral("fake-application-%1").arg(nextId()++)),
          bus_(QDBusConnection::connectToBus(QString::fromStdString(busAddress), connectionName_)) {
        registered_ = bus_.isConnected() &&
                      bus_.registerVirtualObject(TAApplicationBusPath, this, QDBusConnection::SubPath) &&
                      bus_.registerService(TAApplicationBusService);
    }
    ~FakeApplicationService() override {
        if (bus_.isConnected()) {
            bus_.unregisterService(TAApplicationBusService);
            bus_.unregisterObject(TAApplicationBusPath);
        }
        QDBusConnection::disconnectFromBus(connectionName_);
    }

    bool registered() const { return registered_; }
    void setAnswer(Answer answer) { answer_ = std::move(answer); }
    const std::vector<QDBusMessage>& calls() const { return calls_; }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        calls_.push_back(message);
        QDBusConnection(connection).send(answer_ ? answer_(message) : message.createReply());
        return true;
    }

private:
    static std::atomic<int>& nextId() {
        static std::atomic<int> id{0};
        return id;
    }

    QString connectionName_;
    QDBusConnection bus_;
    bool registered_ = false;
    Answer answer_;
    std::vector<QDBusMessage> calls_;
};

struct ProgramRun {
    int exitCode = -1;  // -1 when it crashed or did not end
    std::string standardOutput;
    std::string standardError;
};

// Runs `program` with `arguments` and `environment` added to ours, serving
// this thread's bus connections meanwhile; stops it past `deadline` (a
// guard against a hang, not a measure).
inline ProgramRun runProgramServingBus(const std::string& program, const std::vector<std::string>& arguments,
                                       const std::map<std::string, std::string>& environment,
                                       std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [key, value] : environment) {
        if (value.empty())
            env.remove(QString::fromStdString(key));
        else
            env.insert(QString::fromStdString(key), QString::fromStdString(value));
    }
    process.setProcessEnvironment(env);
    QStringList args;
    for (const auto& a : arguments) args << QString::fromStdString(a);
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(int(deadline.count()));
    process.start(QString::fromStdString(program), args);
    // A program that cannot start has said so already.
    if (process.state() != QProcess::NotRunning) loop.exec();
    ProgramRun run;
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    } else if (process.exitStatus() == QProcess::NormalExit && process.error() != QProcess::FailedToStart) {
        run.exitCode = process.exitCode();
    }
    run.standardOutput = process.readAllStandardOutput().toStdString();
    run.standardError = process.readAllStandardError().toStdString();
    return run;
}

}  // namespace tamo::testing
