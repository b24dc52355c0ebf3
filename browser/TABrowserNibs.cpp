#include "browser/TABrowserNibs.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "browser/TAFilesViewController.h"
#include "foundation/VarendalUtilities.h"
#include "interface-kit/QSNibTable.h"
#include "ui_PartialFileWindow.h"

namespace {

QWidget* buildFilesView() {
    auto* view = new QWidget;
    view->setObjectName("FilesView");
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* enclosure = qsNamedWidget<QWidget>(view, "pathViewControllerEnclosure");
    enclosure->setBackgroundRole(QPalette::Button);
    enclosure->setAutoFillBackground(true);
    auto* strip = new QHBoxLayout(enclosure);
    strip->setContentsMargins(6, 1, 6, 1);
    auto* progress = qsNamedWidget<QProgressBar>(enclosure, "progressIndicator");
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    const int line = enclosure->fontMetrics().height();
    progress->setFixedSize(line * 2, line / 2 + 2);
    progress->hide();
    strip->addWidget(progress);
    enclosure->setFixedHeight(line + 8);
    layout->addWidget(enclosure);
    auto* table = new TAFilesTableView(view);
    layout->addWidget(table, 1);
    return view;
}

QWidget* buildFilesWindow() {
    auto* window = new QMainWindow;
    window->setObjectName("FilesWindow");
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setUnifiedTitleAndToolBarOnMac(true);
    auto* content = qsNamedWidget<QWidget>(window, "contentView");
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    window->setCentralWidget(content);
    window->resize(640, 420);
    window->setMinimumSize(320, 120);
    return window;
}

QWidget* buildGetInfoView() {
    auto* view = new QWidget;
    view->setObjectName("GetInfoView");
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(12, 12, 12, 12);

    auto* top = new QHBoxLayout;
    auto* icon = qsNamedWidget<QLabel>(view, "imgIcon");
    icon->setFixedSize(32, 32);
    icon->setAlignment(Qt::AlignCenter);
    top->addWidget(icon, 0, Qt::AlignTop);
    auto* name = qsNamedWidget<QPlainTextEdit>(view, "txtName");
    name->setFixedHeight(name->fontMetrics().height() * 2 + 10);
    name->setTabChangesFocus(true);
    top->addWidget(name, 1);
    layout->addLayout(top);

    auto* enclosure = qsNamedWidget<QWidget>(view, "enclosureView");
    auto* rows = new QVBoxLayout(enclosure);
    rows->setContentsMargins(0, 4, 0, 4);
    layout->addWidget(enclosure);

    auto* lower = qsNamedWidget<QWidget>(view, "lowerEnclosureView");
    auto* grid = new QGridLayout(lower);
    grid->setContentsMargins(0, 0, 0, 0);
    auto* commentsLabel = qsNamedWidget<QLabel>(lower, "lblComments");
    commentsLabel->setText(QObject::tr("Comments:"));
    grid->addWidget(commentsLabel, 0, 0, 1, 3);
    auto* comments = qsNamedWidget<QPlainTextEdit>(lower, "txtComments");
    comments->setTabChangesFocus(true);
    comments->setFixedHeight(comments->fontMetrics().height() * 4 + 10);
    grid->addWidget(comments, 1, 0, 1, 3);
    auto* activity = new QHBoxLayout;
    auto* progress = qsNamedWidget<QProgressBar>(lower, "pbLoading");
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(32, 10);
    progress->hide();
    activity->addWidget(progress);
    auto* loading = qsNamedWidget<QLabel>(lower, "lblLoading");
    activity->addWidget(loading, 1);
    grid->addLayout(activity, 2, 0);
    auto* refresh = qsNamedWidget<QPushButton>(lower, "btnRefresh");
    refresh->setText(QObject::tr("Refresh"));
    grid->addWidget(refresh, 2, 1);
    auto* save = qsNamedWidget<QPushButton>(lower, "btnSave");
    save->setText(QObject::tr("Save"));
    save->setDefault(true);
    grid->addWidget(save, 2, 2);
    grid->setColumnStretch(0, 1);
    layout->addWidget(lower);
    layout->addStretch(1);

    auto* error = qsNamedWidget<QWidget>(view, "errorEnclosure");
    auto* errorLayout = new QVBoxLayout(error);
    auto* heading = qsNamedWidget<QLabel>(error, "errorHeading");
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    heading->setWordWrap(true);
    errorLayout->addWidget(heading);
    auto* details = qsNamedWidget<QLabel>(error, "errorDetails");
    details->setWordWrap(true);
    details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorLayout->addWidget(details);
    errorLayout->addStretch(1);
    error->hide();
    layout->addWidget(error);
    return view;
}

QWidget* buildGetInfoWindowSingle() {
    auto* window = new QWidget;
    window->setObjectName("GetInfoWindowSingle");
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    window->resize(360, 440);
    return window;
}

}  // namespace

void taRegisterBrowserNibs(QSNibTable& table) {
    table.registerNib("FilesView", buildFilesView);
    table.registerNib("FilesWindow", buildFilesWindow);
    table.registerNib("GetInfoView", buildGetInfoView);
    table.registerNib("GetInfoWindowSingle", buildGetInfoWindowSingle);
    table.registerNib("PartialFileWindow", qsFormBuilder<Ui::PartialFileWindowForm>());
}

QWidget* taInstantiateBrowserNib(const std::string& name) {
    auto& table = QSNibTable::shared();
    if (!table.nibNamed(name)) taRegisterBrowserNibs(table);
    auto nib = table.nibNamed(name);
    if (!nib) TA_RAISE("Nib loading failed (nib: %@).", name);
    return nib->instantiate();
}
