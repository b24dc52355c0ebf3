// The forms of the hypertext view, the information window and the small
// document windows, under the names their controllers load them by. Those
// whose geometry the controllers compute themselves (the section frame, the
// empty bodies the sections fill) are built here; the others are Designer
// forms.
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <QWidget>

#include "interface-kit/QSHTMLDocumentWindowController.h"
#include "interface-kit/QSNibTable.h"
#include "ui_QSHTMLDocumentWindow.h"
#include "ui_QSIconAndFilenameInfoView.h"
#include "ui_QSNameAndExtensionInfoView.h"
#include "ui_QSStackedDisclosableView.h"
#include "ui_QSStdErrInputPanel.h"
#include "ui_QSStringViewer.h"

namespace {

// The builder runs later, at each instantiate(), and keeps only the `name` pointer, not the
// characters. Pass a string that lives as long as the nib, such as a literal. The size is a
// starting one, and the widget has no parent, so whoever instantiates the nib owns it.
QSNib::Builder plain(const char* name, int width, int height) {
    return [name, width, height] {
        auto* w = qsNamedWidget(nullptr, name);
        w->resize(width, height);
        return w;
    };
}

// Builds the section frame afresh for each instantiate(). Controllers find the parts by object
// name, so a name changed here must change in the lookups too.
QWidget* disclosableFrame() {
    auto* view = qsNamedWidget(nullptr, "view");
    view->resize(300, 24);
    auto* button = qsNamedWidget<QToolButton>(view, "disclosureButton", {4, 4, 16, 16});
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setArrowType(Qt::RightArrow);
    qsNamedWidget<QLabel>(view, "titleDisplay", {24, 4, 272, 16});
    // The line takes the header's last row: y 23 plus height 1 makes 24, where the enclosure below
    // begins.
    auto* line = qsNamedWidget<QFrame>(view, "bottomLine", {0, 23, 300, 1});
    line->setFrameShape(QFrame::HLine);
    // The enclosure starts with no height, so the new view is just its 24-high header. The
    // rectangle still counts as given, because QRect::isNull() needs both width and height to be
    // 0.
    qsNamedWidget(view, "embeddedViewEnclosure", {0, 24, 300, 0});
    auto* placeholder = qsNamedWidget(view, "loadingPlaceholderView", {0, 0, 300, 60});
    // Centred in the placeholder: 130 + 40 + 130 = 300 across and 20 + 20 + 20 = 60 down.
    auto* bar = qsNamedWidget<QProgressBar>(placeholder, "loadingProgressIndicator", {130, 20, 40, 20});
    bar->setTextVisible(false);
    return view;
}

}  // namespace

void qsRegisterInformationViewNibs(QSNibTable& table) {
    table.registerNib("QSHypertextView", plain("view", 300, 20));
    table.registerNib("QSDisclosableView", disclosableFrame);
    table.registerNib("QSStackedDisclosableView", qsFormBuilder<Ui::QSStackedDisclosableViewForm>());
    table.registerNib("QSFileInfoWindow", plain("window", 300, 200));
    table.registerNib("QSIconAndFilenameInfoView", qsFormBuilder<Ui::QSIconAndFilenameInfoViewForm>());
    table.registerNib("QSGeneralInfoView", plain("embeddedView", 300, 40));
    table.registerNib("QSLabeledTextItemInfoView", plain("embeddedView", 300, 40));
    table.registerNib("QSNameAndExtensionInfoView", qsFormBuilder<Ui::QSNameAndExtensionInfoViewForm>());
    table.registerNib("QSPreviewInfoView", plain("embeddedView", 300, 150));
    table.registerNib(QSHTMLDocumentWindowController::kNibName, qsFormBuilder<Ui::QSHTMLDocumentWindowForm>());
    table.registerNib("QSStringViewer", qsFormBuilder<Ui::QSStringViewerForm>());
    table.registerNib("com.orrowfell.core.qsstderrinputpanel", qsFormBuilder<Ui::QSStdErrInputPanelForm>());
}
