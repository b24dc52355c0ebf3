// The updater's environment on Qt: timers on the event loop, the feed and
// the archive read with QNetworkAccessManager (https only, no redirect to a
// less safe address, a limit on a server that stops sending and one on the
// whole transfer, no more bytes than announced), and the application's quit. Lives on the main thread, as long as the updater.
#pragma once

#include <QNetworkAccessManager>
#include <QObject>

#include "updater/OrrowfellSoftwareUpdaterInterfaces.h"

class OrrowfellQtUpdaterEnvironment : public QObject, public OrrowfellSoftwareUpdaterEnvironment {
    Q_OBJECT
public:
    // A server that sends nothing for this long has failed (error 1002).
    static constexpr int kDefaultStallTimeoutMs = 60000;
    // However steadily a server sends, a feed and an archive must have
    // arrived within these (a trickle never trips the stall limit).
    static constexpr int kDefaultFeedDeadlineMs = 2 * 60 * 1000;
    static constexpr int kDefaultDownloadDeadlineMs = 30 * 60 * 1000;

    explicit OrrowfellQtUpdaterEnvironment(QObject* parent = nullptr);

    // Tests serve their feed and archives over plain http on 127.0.0.1.
    void setAllowsPlainHttpToLoopback(bool allow) { allowsPlainHttpToLoopback_ = allow; }
    void setStallTimeoutMs(int ms) { stallTimeoutMs_ = ms; }
    int stallTimeoutMs() const { return stallTimeoutMs_; }
    void setFeedDeadlineMs(int ms) { feedDeadlineMs_ = ms; }
    void setDownloadDeadlineMs(int ms) { downloadDeadlineMs_ = ms; }
    QNetworkAccessManager& network() { return network_; }

    void scheduleAfter(double seconds, std::function<void()> fn) override;
    bool isAcceptableURL(const std::string& url) const override;
    void fetchFeed(const std::string& url,
                   std::function<void(std::optional<Bytes> data, const std::string& failure)> done) override;
    std::unique_ptr<OrrowfellUpdateDownload> startDownload(const std::string& url, std::int64_t maximumBytes,
                                                           OrrowfellUpdateDownloadObserver& observer) override;
    void observeApplicationWillTerminate(std::function<void()> fn) override;
    void terminateApplication() override;
    std::vector<std::string> launchArguments() override;
    bool isActiveApplication() override;
    void activateApplication() override;

    // The file name in a Content-Disposition header's "filename" parameter.
    static std::string fileNameFromContentDisposition(const QByteArray& header);

private:
    QNetworkAccessManager network_;
    bool allowsPlainHttpToLoopback_ = false;
    int stallTimeoutMs_ = kDefaultStallTimeoutMs;
    int feedDeadlineMs_ = kDefaultFeedDeadlineMs;
    int downloadDeadlineMs_ = kDefaultDownloadDeadlineMs;
};
