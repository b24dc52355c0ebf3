// The information window of one remote item in the stacked, disclosable
// form: an icon-and-name top section and the sections "General:", "More
// Info:", "Name & Extension" and "Preview", filled from a get-info request
// to the agent. The window names its connection by id and looks it up when
// it needs it, so it never keeps a connection alive.
//
// Main thread only; task ends arrive on the connection's routing thread and
// are handed to the main thread without waiting. The three task fields and
// the folder size are guarded by lock_.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "interface-kit/QSDisclosableViews.h"
#include "protocol/TAFileItem.h"

class TAConnection;
class TAGetInfoTask;
class TASetInfoTask;
class TADirSizeTask;

class GetInfoWindowController : public QSFileInfoWindowController {
    Q_OBJECT
public:
    static constexpr int kIconSize = 32;

    // A window for the item at `path` on the connection with that id; not shown.
    static std::shared_ptr<GetInfoWindowController> controllerForItem(std::int32_t connectionId,
                                                                      const std::shared_ptr<TAFileItem>& item,
                                                                      const std::string& path);
    ~GetInfoWindowController() override;

    std::string nibName() const override { return "QSFileInfoWindow"; }

    std::int32_t connectionId() const { return connectionId_; }
    void setConnectionId(std::int32_t connectionId) { connectionId_ = connectionId; }
    // The open connection with that id; nullptr once it is gone.
    std::shared_ptr<TAConnection> connection() const;
    void setInitiatingFileItem(const std::shared_ptr<TAFileItem>& item, const std::string& path);
    const std::string& initiatingPath() const { return initiatingPath_; }

    void windowWillShowForTheFirstTime() override;
    Q_INVOKABLE void refresh(QObject* sender = nullptr);
    Q_INVOKABLE void doCalcSize(QObject* sender = nullptr);
    Q_INVOKABLE void doShowOriginal(QObject* sender = nullptr);
    bool checkConnectionAndShowSheetIfNoLongerConnected();
    void updateFromFileItem(const std::shared_ptr<TAFileItem>& item);

    bool isRefreshing() const { return isRefreshing_; }
    bool hasDirSize() const { return hasDirSize_; }
    bool isWaitingForDirSize() const;
    std::uint64_t directorySize() const;
    // The item the last answer brought (nullptr before one came).
    const std::shared_ptr<TAFileItem>& fileItem() const { return fileItem_; }
    // The value shown in the "General:" row of that label ("" without one).
    QString valueOfGeneralRow(const QString& label) const;
    // Times the window refused a request with the system beep.
    int refusals() const { return refusals_; }

protected:
    void windowWillClose() override;

public:
    GetInfoWindowController() = default;

private:
    void refuse();
    void mtGetInfoTaskEnded(const std::shared_ptr<TAGetInfoTask>& task);
    void mtDirSizeTaskEnded(const std::shared_ptr<TADirSizeTask>& task);
    void requestDirSize();
    void abortTasks();
    QImage iconOf(const TAFileItem& item) const;

    std::int32_t connectionId_ = -1;
    bool isRefreshing_ = false;
    std::string initiatingPath_;
    bool hasDirSize_ = false;
    bool shouldRequestSlowData_ = false;
    bool refreshInProgress_ = false;
    int refusals_ = 0;
    std::shared_ptr<TAFileItem> fileItem_;

    mutable std::mutex lock_;
    std::shared_ptr<TAGetInfoTask> taskGetInfo_;  // guarded by lock_
    std::shared_ptr<TADirSizeTask> taskDirSize_;  // guarded by lock_
    std::uint64_t directorySize_ = 0;             // guarded by lock_
};
