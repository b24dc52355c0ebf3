// The conflict window's texts as the user reads them, for a download and an
// upload, built from the descriptors the engine hands it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDateTime>
#include <QLabel>
#include <QLocale>

#include "interface-kit/QSDateText.h"
#include "interface-kit/QSNibTable.h"
#include "protocol/TAConflictDescriptor.h"
#include "protocol/TAFileInfo.h"
#include "shell/TAConflictResolutionWindowController.h"
#include "shell/TAShellNibs.h"

namespace {

std::shared_ptr<TAFileInfo> fileInfo(const std::string& name, std::uint64_t size, TADate modified) {
    auto info = std::make_shared<TAFileInfo>();
    info->setFileName(name);
    info->setTotalStreamLength(size);
    info->setModificationDate(modified);
    return info;
}

QString shortDate(TADate date) {
    return QSDateStyle{QSDateStyle::Short, true}.format(date);
}

}  // namespace

// Two versions of one file of the same size are told apart by their dates;
// the heading's article fits the kind of transfer.
TEST(ConflictWindow, ShowsBothDatesAndAHeadingThatReadsRight) {
    const TADate localDate{std::chrono::milliseconds(1'700'000'000'000)};
    const TADate remoteDate{std::chrono::milliseconds(1'765'000'000'000)};
    auto conflict = TAConflictDescriptor::descriptor();
    conflict->setLocalPath("/home/ann/report.pdf");
    conflict->setRemotePath("/Users/ann/report.pdf");
    conflict->setLocalFileInfo(fileInfo("report.pdf", 5'000'000, localDate));
    conflict->setRemoteFileInfo(fileInfo("report.pdf", 5'000'000, remoteDate));

    taRegisterShellNibs(QSNibTable::shared());
    for (bool upload : {false, true}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        auto controller = QSWindowController::controller<TAConflictResolutionWindowController>(upload);
        controller->setConflicts({conflict});
        QWidget* w = controller->window();
        ASSERT_TRUE(w);
        const QString heading = QSNib::outlet<QLabel>(w, "txtHeading")->text();
        EXPECT_TRUE(heading.startsWith(upload ? "An upload conflict has been detected." : "A download conflict has been detected."))
            << heading.toStdString();

        const auto& model = controller->model();
        const QString local = model.data(model.index(0, TAConflictTableModel::LocalColumn)).toString();
        const QString remote = model.data(model.index(0, TAConflictTableModel::RemoteColumn)).toString();
        EXPECT_TRUE(local.startsWith("report.pdf (4.77 MB")) << local.toStdString();
        EXPECT_TRUE(local.contains(shortDate(localDate))) << local.toStdString();
        EXPECT_TRUE(remote.contains(shortDate(remoteDate))) << remote.toStdString();
        EXPECT_NE(local, remote);

        // The other side is a computer of any kind, not "the remote Mac".
        EXPECT_EQ(model.headerData(TAConflictTableModel::RemoteColumn, Qt::Horizontal).toString(), "Remote Computer");
        QStringList texts;
        for (auto* label : w->findChildren<QLabel*>()) texts << label->text();
        for (auto* button : w->findChildren<QAbstractButton*>()) texts << button->text() << button->toolTip();
        for (const QString& text : texts) EXPECT_FALSE(text.contains("Mac")) << text.toStdString();
        controller->close();
    }
}
