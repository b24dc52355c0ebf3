// The window of a local partial file: what its trailer records (how much
// of the item arrived, its kind and dates, where on which host it came
// from) and a Resume button that continues the download. Resuming uses an
// open connection to the same host (and user, when the file names one);
// without one, it asks the connection opener it was made with (the
// application's connection window) to connect there and run the download
// once connected.
//
// Opening a partial file or partial package from the desktop comes here
// through taOpenPartialFileDocument.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>

#include "protocol/TAFileInfo.h"
#include "protocol/TAPartialFileClientData.h"
#include "windows/TAWindowController.h"

class QLabel;
class QPushButton;
class QSLabeledViewContainer;
class TAPartialFile;
class TAReceiveTransferTask;

class TAResumeDownloadWindowController : public TAWindowController {
    Q_OBJECT
public:
    static constexpr int kIconSize = 32;

    // What opens the connection window filled with host, user and password
    // (none when the keychain had none), locked, with the task to start once
    // connected; it connects by itself when a password is given.
    struct ConnectionRequest {
        std::string hostname;
        std::string username;
        std::optional<std::string> password;
        std::shared_ptr<TAReceiveTransferTask> task;
    };
    using ConnectionOpener = std::function<void(const ConnectionRequest&)>;

    // The window of the partial file at that local path; nullptr (and a
    // notice) when the file is no partial file. Without an opener a Resume
    // that finds no open connection beeps.
    static std::shared_ptr<TAResumeDownloadWindowController> controllerWithPartialFile(
        const std::shared_ptr<TAPartialFile>& partialFile, const std::string& localPath, ConnectionOpener opener);

    TAResumeDownloadWindowController();
    ~TAResumeDownloadWindowController() override;

    const TAPartialFileClientData& partialFileClientData() const { return clientData_; }
    const std::shared_ptr<TAFileInfo>& fileInfo() const { return fileInfo_; }
    std::uint64_t bytesReceived() const { return bytesReceived_; }
    const std::string& localPath() const { return localPath_; }
    QPushButton* resumeButton() const { return btnResume_; }
    QString hintText() const;
    // The value shown in the row of that label ("" without one).
    QString valueOfRow(const QString& label) const;

    // The "Downloaded:" text: received of total, with the percentage.
    static std::string downloadedText(std::uint64_t received, std::uint64_t total);

    void adjustFrameForUserPreferences() override;
    void layoutUI();
    Q_INVOKABLE void doResume(QObject* sender = nullptr);
    // The download the last resume made (nullptr before one).
    const std::shared_ptr<TAReceiveTransferTask>& resumeTask() const { return resumeTask_; }
    // The download that continues this file; not started.
    std::shared_ptr<TAReceiveTransferTask> createResumeTaskWithConnection(const std::shared_ptr<TAConnection>& connection);
    void tamoConnectionWillExit(TAConnection& connection) override;

private:
    void load(const std::shared_ptr<TAPartialFile>& partialFile, const std::string& localPath);
    bool canResume() const;

    TAPartialFileClientData clientData_;
    std::shared_ptr<TAFileInfo> fileInfo_;
    std::uint64_t bytesReceived_ = 0;
    std::string localPath_;
    QPointer<QLabel> imgIcon_, txtName_, txtResumeHint_;
    QPointer<QWidget> infoEnclosure_;
    QPointer<QPushButton> btnResume_;
    QPointer<QSLabeledViewContainer> container_;
    std::shared_ptr<TAReceiveTransferTask> resumeTask_;
    ConnectionOpener connectionOpener_;
};

// Opens the window of a partial file or partial package the desktop handed
// the application; false when the path is neither (the caller opens it as
// another document). A partial file's window resumes through `opener`.
bool taOpenPartialFileDocument(const std::string& path, TAResumeDownloadWindowController::ConnectionOpener opener);
