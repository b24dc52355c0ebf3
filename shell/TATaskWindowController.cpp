/*
 * Opens a transfer's detail window, fills it, and finds it again by descriptor. The constructor
 * stores the descriptor's address as the represented object, and windowForDescriptor gives the
 * window manager that same address to search with. On load, the row view goes into the nib's
 * enclosure and is fed from the task if there is one, otherwise from the descriptor alone.
 */
#include "shell/TATaskWindowController.h"

#include <QLayout>
#include <QTextEdit>

#include "foundation/QSFormat.h"
#include "interface-kit/QSNibTable.h"
#include "shell/TATaskViewController.h"
#include "windows/TAWindowManager.h"
#include "tasks/TAFileTransferTask.h"
#include "tasks/TATaskDescriptor.h"

namespace {
// Matches by address, not content. The controller's shared descriptor_ keeps that address from
// being reused while the window's controller exists.
QVariant representedDescriptor(const TATaskDescriptor* descriptor) {
    return QVariant::fromValue(quintptr(descriptor));
}
}  // namespace

std::shared_ptr<TATaskWindowController> TATaskWindowController::controllerWithTask(
    const std::shared_ptr<TAFileTransferTask>& task, const std::shared_ptr<TATaskDescriptor>& descriptor) {
    auto c = QSWindowController::controller<TATaskWindowController>(task, descriptor);
    c->window();
    return c;
}

std::shared_ptr<TATaskWindowController> TATaskWindowController::windowForDescriptor(
    const std::shared_ptr<TATaskDescriptor>& descriptor) {
    auto* manager = TAWindowManager::sharedApplicationManager();
    if (!manager || !descriptor) return nullptr;
    auto c = manager->windowControllerOfClassNamed(staticMetaObject.className(), representedDescriptor(descriptor.get()));
    return std::dynamic_pointer_cast<TATaskWindowController>(c);
}

TATaskWindowController::TATaskWindowController(std::shared_ptr<TAFileTransferTask> task,
                                               std::shared_ptr<TATaskDescriptor> descriptor)
    : TAWindowController(nullptr, std::string("TATaskWindow")),
      initialTask_(std::move(task)),
      descriptor_(std::move(descriptor)) {
    // Reads the member because the parameter has already been moved from.
    setRepresentedObject(representedDescriptor(descriptor_.get()));
}

TATaskWindowController::~TATaskWindowController() = default;

void TATaskWindowController::windowDidLoad() {
    QWidget* w = window();
    auto* enclosure = QSNib::outlet<QWidget>(w, "viewEnclosure");
    txtLog_ = QSNib::outlet<QTextEdit>(w, "txtLog");
    taskViewController_ = TATaskViewController::controller();
    // Without a row or an enclosure the window keeps its nib title and shows no log.
    if (!taskViewController_ || !enclosure) return;
    auto* row = taskViewController_->view();
    row->setBackgroundColor(w->palette().color(QPalette::Window));
    if (enclosure->layout()) enclosure->layout()->addWidget(row);
    taskViewController_->setLogDisplayView(txtLog_);
    taskViewController_->removeInfoButton();
    if (initialTask_) {
        taskViewController_->setTask(initialTask_);
    } else {
        taskViewController_->setTaskDescriptor(descriptor_);
        if (txtLog_) txtLog_->setPlainText(QString::fromStdString(descriptor_->log()));
    }
    // From here on this controller no longer keeps the task alive.
    initialTask_.reset();
    taskViewController_->mainThreadTaskChanged();
    w->setWindowTitle(QString::fromStdString(qsFormat(tr("Details: %@").toStdString(), descriptor_->name())));
}
