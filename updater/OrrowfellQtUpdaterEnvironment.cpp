/*
 * Provides network transfers, timers and application calls on top of Qt. A feed is collected in
 * memory and handed over once, as data or as a reason for failure; an archive goes to a file chunk
 * by chunk while an observer hears of its progress. In a download the reply's signals lead to
 * readAvailable() and finished(), which use begin() to open the file once, and failures go through
 * cancel() before the observer is told. Both kinds of transfer run under two timers, one restarted
 * by arriving data and one for the whole. Timers and replies need a running Qt event loop.
 */
#include "updater/OrrowfellQtUpdaterEnvironment.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHostAddress>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QApplication>

#include "updater/OrrowfellSoftwareUpdaterRSSFeed.h"

namespace {

constexpr const char* kStalled = "The server stopped sending before the transfer was complete.";
constexpr const char* kTooSlow = "The server took too long to send the whole transfer.";
constexpr const char* kTooLong = "The server sent more than the update's announced length.";

// Redirects are followed except from https down to http, and the cache is bypassed so that an old
// answer is not taken for the current one.
QNetworkRequest requestFor(const QUrl& url) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    return request;
}

// One archive download: written to the file the observer names as it
// arrives, never more than `maximumBytes`, and removed again unless it
// arrived whole. Deleted later when its handle goes, so an observer may drop
// the download from inside one of its own calls.
class QtUpdateDownload : public QObject {
public:
    QtUpdateDownload(QNetworkReply* reply, OrrowfellUpdateDownloadObserver& observer, std::int64_t maximumBytes,
                     int stallTimeoutMs, int deadlineMs)
        : reply_(reply), observer_(observer), maximum_(maximumBytes) {
        // As a child of the download, the reply is deleted along with it.
        reply_->setParent(this);
        // Qt stops reading from the socket once this much waits unread.
        reply_->setReadBufferSize(1 << 20);
        // The stall timer starts again with each arrival, while the deadline runs on from here, so
        // a server that trickles data is still cut off.
        stall_.setSingleShot(true);
        stall_.setInterval(stallTimeoutMs);
        connect(&stall_, &QTimer::timeout, this, [this] { fail(1002, kStalled); });
        deadline_.setSingleShot(true);
        deadline_.setInterval(deadlineMs);
        connect(&deadline_, &QTimer::timeout, this, [this] { fail(1004, kTooSlow); });
        connect(reply_, &QNetworkReply::readyRead, this, [this] { readAvailable(); });
        connect(reply_, &QNetworkReply::finished, this, [this] { finished(); });
        stall_.start();
        deadline_.start();
    }
    ~QtUpdateDownload() override { cancel(); }

    // Stops the transfer; what was written of an unfinished one is removed.
    void cancel() {
        // abort() can emit finished() at once, so done_ is set and the reply disconnected before
        // it. Calling this again is harmless: the descriptor is then -1 and path_ empty. After a
        // complete download it only forgets the path and leaves the file in place.
        done_ = true;
        stall_.stop();
        deadline_.stop();
        if (reply_) {
            reply_->disconnect(this);
            reply_->abort();
        }
        closeFile();
        if (!complete_ && !path_.empty()) ::unlink(path_.c_str());
        path_.clear();
    }

private:
    // Runs its checks once, on the first data or, for an empty body, from finished(). Later calls
    // return true straight away, so callers test done_ first to notice an earlier failure.
    bool begin() {
        if (started_) return true;
        started_ = true;
        int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The body of an error page can arrive before finished() reports the error; checking here
        // keeps that page from being written as the archive.
        if (status >= 400) {
            fail(1004, "The server answered " + std::to_string(status) + ".");
            return false;
        }
        std::string name = OrrowfellQtUpdaterEnvironment::fileNameFromContentDisposition(
            reply_->rawHeader("Content-Disposition"));
        if (name.empty()) name = reply_->url().fileName().toStdString();
        std::string path;
        try {
            path = observer_.decideDestinationWithSuggestedFilename(name);
        } catch (const std::exception&) {
            cancel();  // the observer has said why
            return false;
        }
        // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link, and 0600
        // keeps a newly created file to the current user.
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            fail(1004, "The update could not be written to " + path + ".");
            return false;
        }
        // Set only after the open succeeded, so cancel() does not unlink a path that this download
        // failed to open.
        path_ = path;
        QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        expected_ = length.isValid() ? length.toLongLong() : -1;
        if (expected_ > maximum_) {
            fail(1004, kTooLong);
            return false;
        }
        observer_.didReceiveResponse(expected_);
        // The observer may have cancelled during the call above; the file is then closed and
        // nothing more may be written.
        return !done_;
    }

    void readAvailable() {
        if (done_ || !begin()) return;
        stall_.start();
        // Counts the waiting bytes before any are read: with a maximum of 1000, 900 received and
        // 101 waiting, the download fails and none of the 101 reach the file.
        if (received_ + reply_->bytesAvailable() > maximum_) {
            fail(1004, kTooLong);
            return;
        }
        QByteArray chunk = reply_->readAll();
        const char* at = chunk.constData();
        qsizetype left = chunk.size();
        // write() may take only part of the chunk, so the rest is offered again from where it
        // stopped.
        while (left > 0) {
            ssize_t n = ::write(fd_, at, static_cast<size_t>(left));
            if (n <= 0) {
                fail(1004, "The update could not be written to disk.");
                return;
            }
            at += n;
            left -= n;
        }
        received_ += chunk.size();
        if (!chunk.isEmpty()) observer_.didReceiveDataOfLength(chunk.size());
    }

    void finished() {
        if (done_) return;
        if (reply_->error() != QNetworkReply::NoError) {
            fail(1004, reply_->errorString().toStdString());
            return;
        }
        if (!begin()) return;
        // Takes what is still in the reply's buffer before the length is compared. This can fail
        // or be cancelled by the observer, hence the second look at done_.
        readAvailable();
        if (done_) return;
        // With 5000 bytes announced and 4990 received this is a failure; without an announced
        // length, expected_ is -1 and the check is skipped.
        if (expected_ >= 0 && received_ != expected_) {
            fail(1004, "The connection ended before the whole update arrived.");
            return;
        }
        // The state is settled and the file closed before the observer is called, so it can open
        // the file or drop the handle right there; complete_ keeps the later cancel() from
        // deleting it.
        done_ = true;
        complete_ = true;
        stall_.stop();
        deadline_.stop();
        closeFile();
        observer_.downloadDidFinish();
    }

    // Cleans up before reporting, so the partial file has been unlinked when the observer hears of
    // it. done_ limits this to one report, even if a timer and the reply both fail.
    void fail(int code, const std::string& reason) {
        if (done_) return;
        cancel();
        observer_.didFailWithError(code, reason);
    }

    void closeFile() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    QPointer<QNetworkReply> reply_;
    OrrowfellUpdateDownloadObserver& observer_;
    const std::int64_t maximum_;
    QTimer stall_;
    QTimer deadline_;
    int fd_ = -1;
    std::string path_;  // the file being written, until it is complete
    bool started_ = false;
    bool done_ = false;
    bool complete_ = false;
    qint64 expected_ = -1;
    qint64 received_ = 0;
};

class QtUpdateDownloadHandle : public OrrowfellUpdateDownload {
public:
    explicit QtUpdateDownloadHandle(QtUpdateDownload* download) : download_(download) {}
    ~QtUpdateDownloadHandle() override {
        // Cancelling at once silences the download, so the observer gets no further signals from
        // it while the deletion waits for the event loop.
        if (download_) {
            download_->cancel();
            download_->deleteLater();
        }
    }
    void cancel() override {
        if (download_) download_->cancel();
    }

private:
    QPointer<QtUpdateDownload> download_;
};

}  // namespace

OrrowfellQtUpdaterEnvironment::OrrowfellQtUpdaterEnvironment(QObject* parent) : QObject(parent) {}

void OrrowfellQtUpdaterEnvironment::scheduleAfter(double seconds, std::function<void()> fn) {
    // Fractions below a millisecond are cut off: 1.5 seconds becomes 1500 ms. The product must fit
    // an int, which allows about 24 days. The call is dropped if this object is destroyed first.
    QTimer::singleShot(static_cast<int>(seconds * 1000), this, std::move(fn));
}

bool OrrowfellQtUpdaterEnvironment::isAcceptableURL(const std::string& text) const {
    QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return false;
    if (url.scheme() == "https") return true;
    if (url.scheme() != "http" || !allowsPlainHttpToLoopback_) return false;
    QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

void OrrowfellQtUpdaterEnvironment::fetchFeed(const std::string& url,
                                              std::function<void(std::optional<Bytes>, const std::string&)> done) {
    QNetworkReply* reply = network_.get(requestFor(QUrl(QString::fromStdString(url))));
    // Both timers are children of the reply and go away with it.
    auto* stall = new QTimer(reply);
    stall->setSingleShot(true);
    stall->setInterval(stallTimeoutMs_);
    auto finish = std::make_shared<std::function<void(std::optional<Bytes>, const std::string&)>>(std::move(done));
    // Each outcome ends here, and the first one wins: the callback is moved out of the shared
    // pointer, so later calls find it empty. Disconnecting comes before abort() so that its
    // finished() signal starts nothing, and the callback runs last, when the transfer is already
    // wound up.
    auto end = [reply, finish](std::optional<Bytes> data, const std::string& failure) {
        if (!*finish) return;
        auto fn = std::move(*finish);
        *finish = nullptr;
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
        fn(std::move(data), failure);
    };
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    deadline->setInterval(feedDeadlineMs_);
    connect(stall, &QTimer::timeout, reply, [end] { end(std::nullopt, kStalled); });
    connect(deadline, &QTimer::timeout, reply, [end] { end(std::nullopt, kTooSlow); });
    connect(reply, &QNetworkReply::readyRead, reply, [reply, stall, end] {
        stall->start();
        // Nothing is read until the reply finishes, so bytesAvailable() is the size of the whole
        // body so far.
        if (reply->bytesAvailable() > static_cast<qint64>(OrrowfellSoftwareUpdaterRSSFeed::kMaximumFeedBytes))
            end(std::nullopt, "The version information is larger than any this program reads.");
    });
    connect(reply, &QNetworkReply::finished, reply, [this, reply, end] {
        if (reply->error() != QNetworkReply::NoError) return end(std::nullopt, reply->errorString().toStdString());
        // reply->url() is the address after redirects, so this judges where the answer came from
        // in the end.
        if (!isAcceptableURL(reply->url().toString().toStdString()))
            return end(std::nullopt, "Updates are only read over a secure connection (https).");
        QByteArray body = reply->readAll();
        end(Bytes(body.begin(), body.end()), "");
    });
    stall->start();
    deadline->start();
}

std::unique_ptr<OrrowfellUpdateDownload> OrrowfellQtUpdaterEnvironment::startDownload(
    const std::string& url, std::int64_t maximumBytes, OrrowfellUpdateDownloadObserver& observer) {
    QNetworkReply* reply = network_.get(requestFor(QUrl(QString::fromStdString(url))));
    if (!reply) return nullptr;
    // The observer is held by reference and must outlive the handle, or at least the moment the
    // download is cancelled.
    return std::make_unique<QtUpdateDownloadHandle>(
        new QtUpdateDownload(reply, observer, maximumBytes, stallTimeoutMs_, downloadDeadlineMs_));
}

void OrrowfellQtUpdaterEnvironment::observeApplicationWillTerminate(std::function<void()> fn) {
    // Needs an existing application object; the connection ends with this object, after which fn
    // is no longer called.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, std::move(fn));
}

void OrrowfellQtUpdaterEnvironment::terminateApplication() { QCoreApplication::quit(); }

std::vector<std::string> OrrowfellQtUpdaterEnvironment::launchArguments() {
    std::vector<std::string> arguments;
    for (const QString& a : QCoreApplication::arguments()) arguments.push_back(a.toStdString());
    return arguments;
}

bool OrrowfellQtUpdaterEnvironment::isActiveApplication() {
    // The cast gives null in a program without a GUI, which therefore counts as inactive.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
           QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void OrrowfellQtUpdaterEnvironment::activateApplication() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) {
            w->raise();
            w->activateWindow();
            return;
        }
}

// The quoted form is tried first because the plain one would cut filename="My App.zip" at the
// space and keep the opening quote. An unquoted filename=a.zip; size=5 gives a.zip. With no match,
// or with empty quotes, the result is empty and begin() falls back to the last part of the URL.
std::string OrrowfellQtUpdaterEnvironment::fileNameFromContentDisposition(const QByteArray& header) {
    static const QRegularExpression quoted(QStringLiteral("filename\\s*=\\s*\"([^\"]*)\""));
    static const QRegularExpression plain(QStringLiteral("filename\\s*=\\s*([^;\\s]+)"));
    QString text = QString::fromUtf8(header);
    auto m = quoted.match(text);
    if (!m.hasMatch()) m = plain.match(text);
    return m.hasMatch() ? m.captured(1).toStdString() : std::string();
}
