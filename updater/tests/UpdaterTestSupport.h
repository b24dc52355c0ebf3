// What the updater's tests share: an HTTP server of their own on
// 127.0.0.1, an Ed25519 key that signs the archives they build with tar, a
// window that records what it was told, and environments around the updater
// (the Qt one with the application's quit kept in the test; a manual one
// whose timers and clock the test moves).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>

#include "foundation/QSBytes.h"
#include "testing/TempDir.h"
#include "updater/OrrowfellQtUpdaterEnvironment.h"
#include "updater/OrrowfellSoftwareUpdater.h"

namespace updater_testing {

// One canned answer of the test server.
struct Response {
    // whole; half of it; 100 bytes and then nothing; all of it without a
    // Content-Length; one byte every 50 ms.
    enum Mode { whole, truncated, stalled, withoutLength, trickle };
    Response() = default;
    Response(Mode m) : mode(m) {}  // NOLINT: a mode alone reads well at the call
    Response(Mode m, int s, QByteArray b, std::map<QByteArray, QByteArray> h = {})
        : mode(m), status(s), body(std::move(b)), headers(std::move(h)) {}
    Mode mode = whole;
    int status = 200;
    QByteArray body;
    std::map<QByteArray, QByteArray> headers;
};

class TestHttpServer : public QObject {
public:
    TestHttpServer();
    void serve(const QByteArray& path, Response response) { routes_[path] = std::move(response); }
    std::string url(const std::string& path) const;
    int requestCount(const QByteArray& path) const;

private:
    void answer(QTcpSocket* socket);
    QTcpServer server_;
    std::map<QByteArray, Response> routes_;
    std::map<QByteArray, int> counts_;
    std::map<QTcpSocket*, QByteArray> pending_;
};

// An Ed25519 key pair made for one test.
class SigningKey {
public:
    SigningKey();
    ~SigningKey();
    std::string publicKeyBase64() const;
    // The maker's signature of a release: its version with the archive.
    std::string signUpdateBase64(const std::string& path, const std::string& version) const;
    // A signature of the archive's bytes alone.
    std::string signFileBase64(const std::string& path) const;

private:
    std::string signBase64(const Bytes& data) const;
    void* key_;  // EVP_PKEY*
};

// Puts the maker's key where an installed program carries it, in its
// folder's "Resources"; a key of zeros when none is given.
void shipMakersKey(const std::string& applicationFolder,
                   const std::string& keyBase64 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");

// Bytes of a file and their base64 text.
std::string base64(const Bytes& bytes);
std::string md5Hex(const std::string& path);

// A stub program that writes its arguments to `marker` when started.
std::string stubProgram(const std::string& marker, const std::string& version);

// An archive (tgz) holding "<appName>.app" with the stub program
// "Tamo" inside, answering the archive's path.
std::string buildUpdateArchive(const tamo::testing::TempDir& dir, const std::string& name, const std::string& marker,
                               const std::string& version);
// An archive written by Python's tarfile with the given members: name ->
// contents, or "-> target" for a symbolic link.
std::string buildRawArchive(const tamo::testing::TempDir& dir, const std::string& name,
                            const std::vector<std::pair<std::string, std::string>>& members);

// A feed offering one release.
QByteArray feedFor(const std::string& version, const std::string& archiveURL, const std::string& signature,
                   std::size_t length, const std::string& md5 = "");

// Remembers every call; answers nothing.
class RecordingUserInterface : public OrrowfellSoftwareUpdaterUserInterface {
public:
    void setUpdater(OrrowfellSoftwareUpdater* u) override { updater = u; }
    void informUserThatCheckIsInProgress() override { calls.push_back("check"); }
    void informUserThatNoUpdatesWereAvailable() override { calls.push_back("uptodate"); }
    void informUserThatUpdateIsAvailable() override { calls.push_back("available"); }
    void informUserThatDownloadIsInProgress() override { calls.push_back("download"); }
    void informUserThatDecompressionIsInProgress() override { calls.push_back("decompress"); }
    void informUserThatInstallationIsAvailable() override { calls.push_back("installable"); }
    void informUserThatInstallationIsInProgress() override { calls.push_back("installing"); }
    void informUserThatAnErrorOccurred() override { calls.push_back("error"); }
    void setProgress(double v, double m) override {
        progressValue = v;
        progressMax = m;
    }
    void setProgressHeading(const std::string& h, const std::string&) override { progressHeading = h; }
    void setSecondsUntilAutoContinue(int s) override { countdown.push_back(s); }
    void hide() override { calls.push_back("hide"); }
    void showUpdateResults(const std::string& h, const std::string& b) override { results.push_back(h + "|" + b); }
    bool saw(const std::string& call) const;

    OrrowfellSoftwareUpdater* updater = nullptr;
    std::vector<std::string> calls;
    std::vector<int> countdown;
    std::vector<std::string> results;
    double progressValue = 0, progressMax = 0;
    std::string progressHeading;
};

// The Qt environment with plain http to 127.0.0.1 allowed and the quit kept
// in the test: terminateApplication runs what was registered for the quit.
class TestQtEnvironment : public OrrowfellQtUpdaterEnvironment {
public:
    TestQtEnvironment() { setAllowsPlainHttpToLoopback(true); }
    void observeApplicationWillTerminate(std::function<void()> fn) override {
        ++quitObservers;
        willTerminate.push_back(std::move(fn));
    }
    void terminateApplication() override {
        ++terminations;
        for (auto& fn : willTerminate) fn();
    }
    std::vector<std::string> launchArguments() override { return arguments; }
    bool isActiveApplication() override { return false; }

    int quitObservers = 0;
    int terminations = 0;
    std::vector<std::function<void()>> willTerminate;
    std::vector<std::string> arguments;
};

class TestDelegate : public OrrowfellSoftwareUpdaterDelegate {
public:
    std::optional<std::string> appName() override { return std::string("Tamo"); }
    double timeIntervalSinceLaunch() override { return uptime; }
    bool softwareUpdaterShouldAttemptInstallation(OrrowfellSoftwareUpdater&, const std::string&) override {
        return allowInstallation;
    }
    std::optional<bool> softwareUpdaterShouldConsiderRemoteVersionToBeNew(OrrowfellSoftwareUpdater&,
                                                                          const std::string&) override {
        return considerNew;
    }
    double uptime = 1000;
    bool allowInstallation = true;
    std::optional<bool> considerNew;  // unset: the updater decides
};

// Waits, running the event loop, until `condition` holds (false after a minute).
bool waitUntil(const std::function<bool()>& condition);

}  // namespace updater_testing
