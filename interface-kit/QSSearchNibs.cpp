// The forms of the search views, under the names their controllers load
// them by. The controllers find their controls by objectName; pop-up items
// carry their tags as item data.
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "interface-kit/OrrowfellTableView.h"
#include "interface-kit/QSColoredView.h"
#include "interface-kit/QSNibTable.h"
#include "interface-kit/QSWindowAdditions.h"
#include "ui_OrrowfellSearchCriterionView.h"
#include "ui_OrrowfellSearchPropertySelectionWindow.h"
#include "ui_OrrowfellSearchResultsView.h"
#include "ui_OrrowfellSearchScopeView.h"
#include "ui_OrrowfellSearchView.h"
#include "ui_OrrowfellSearchStatusView.h"

namespace {

using Tags = std::initializer_list<std::pair<const char*, int>>;

// The criterion editors' texts are translated in this context.
constexpr const char* kEditorContext = "OrrowfellSearchCriterionEditor";

// Fills the box in list order. Each title is translated when the form is built, and its tag goes
// in as the item's user data, so currentData() gives a number that does not depend on the
// language. A combo box selects the first item it receives, so the first pair is also the starting
// choice: "is any size" with tag 0 in sizeEditor(). Placing the box in a layout is left to the
// caller.
QComboBox* popup(QWidget* parent, const char* name, Tags items) {
    auto* p = qsNamedWidget<QComboBox>(parent, name);
    for (const auto& [title, tag] : items) p->addItem(QCoreApplication::translate(kEditorContext, title), tag);
    return p;
}

// The fixed width keeps a short number field from growing with the row; the stretch the callers
// add at the end takes the spare room instead.
QLineEdit* field(QWidget* parent, const char* name, int width) {
    auto* f = qsNamedWidget<QLineEdit>(parent, name);
    f->setFixedWidth(width);
    return f;
}

// An editor's view: its controls side by side, left aligned.
QHBoxLayout* editorRow(QWidget*& view) {
    // The view comes back through the reference parameter and the layout as the result, so a
    // caller can fill the row and still return the view. It has no parent yet: whoever receives
    // the finished form must give it one or delete it.
    view = qsNamedWidget(nullptr, "view");
    view->resize(360, 24);
    auto* layout = new QHBoxLayout(view);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(6);
    return layout;
}

// A row without controls, for criteria that need no input. It has the same size and margins as the
// other editors, so it can stand in their place.
QWidget* plainEditor() {
    QWidget* view = nullptr;
    editorRow(view);
    return view;
}

// NoInsert matters because an editable combo box otherwise adds the typed text to its list when
// Return is pressed. The box is the only control, and its stretch of 1 gives it the whole row.
QWidget* textEditor() {
    QWidget* view = nullptr;
    auto* layout = editorRow(view);
    auto* combo = qsNamedWidget<QComboBox>(view, "comboBox");
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    layout->addWidget(combo, 1);
    return view;
}

// The tags 100 to 103 belong to the comparisons, not to their positions, so titles may be
// reordered as long as each keeps its tag. The text field has the stretch and takes the width the
// pop-up leaves.
QWidget* textWithOptionsEditor() {
    QWidget* view = nullptr;
    auto* layout = editorRow(view);
    layout->addWidget(popup(view, "secondaryPopup",
                            {{"contains", 100}, {"begins with", 101}, {"ends with", 102}, {"is", 103}}));
    layout->addWidget(qsNamedWidget<QLineEdit>(view, "textInputField"), 1);
    return view;
}

// This pop-up is made directly rather than with popup(), because it gets no items here. It stays
// empty until the code that loads the form fills it with titles and tags.
QWidget* multipleChoiceEditor() {
    QWidget* view = nullptr;
    auto* layout = editorRow(view);
    layout->addWidget(qsNamedWidget<QComboBox>(view, "secondaryPopup"));
    layout->addStretch(1);
    return view;
}

// "is greater than" stands first and so is the starting choice, though its tag is 2. The tags 1
// for less and 2 for greater are the same as in the size and duration editors.
QWidget* numberEditor() {
    QWidget* view = nullptr;
    auto* layout = editorRow(view);
    layout->addWidget(popup(view, "secondaryPopup", {{"is greater than", 2}, {"is less than", 1}}));
    layout->addWidget(field(view, "numberField", 100));
    layout->addStretch(1);
    return view;
}

QWidget* sizeEditor() {
    QWidget* view = nullptr;
    auto* layout = editorRow(view);
    layout->addWidget(popup(view, "qualifierPopup", {{"is any size", 0}, {"is less than", 1}, {"is greater than", 2}}));
    layout->addWidget(field(view, "unitQuantityField", 80));
    // A unit's tag is its size in bytes, counted in steps of 1024: a quantity of 3 with MB stands
    // for 3 * 1048576 = 3145728 bytes. The GB tag still fits the int that Tags holds, but a
    // terabyte would not, and 2 GB as a product already passes the int range.
    layout->addWidget(popup(view, "unitTypePopup",
                            {{"bytes", 1}, {"KB", 1024}, {"MB", 1048576}, {"GB", 1073741824}}));
    layout->addStretch(1);
    return view;
}

// Builds the controls for every kind of date condition side by side: a count with a unit, and a
// calendar date. Nothing here hides the ones a chosen condition has no use for.
QWidget* dateEditor() {
    QWidget* view = nullptr;
    auto* layout = editorRow(view);
    layout->addWidget(popup(view, "secondaryPopup",
                            {{"is any date", 0},
                             {"is within the last", 2001},
                             {"is within the next", 2002},
                             {"is today", 1000},
                             {"is since yesterday", 1001},
                             {"is this week", 1002},
                             {"is within 2 weeks", 1003},
                             {"is this month", 1004},
                             {"is within 2 months", 1005},
                             {"is this year", 1006},
                             {"is exactly", 2004},
                             {"is before", 2005},
                             {"is after", 2006}}));
    layout->addWidget(field(view, "quantityField", 60));
    // Unit tags are lengths in seconds with fixed months and years: a month is 31 * 86400 =
    // 2678400 and a year 365 * 86400 = 31536000. Two weeks come to 2 * 604800 = 1209600 seconds,
    // whatever the calendar says.
    layout->addWidget(popup(view, "timeUnitPopup",
                            {{"days", 86400}, {"weeks", 604800}, {"months", 2678400}, {"years", 31536000}}));
    auto* picker = qsNamedWidget<QDateEdit>(view, "datePicker");
    picker->setCalendarPopup(true);
    layout->addWidget(picker);
    layout->addStretch(1);
    return view;
}

QWidget* durationEditor() {
    QWidget* view = nullptr;
    auto* layout = editorRow(view);
    layout->addWidget(popup(view, "secondaryPopup", {{"is any length", 0}, {"is less than", 1}, {"is greater than", 2}}));
    layout->addWidget(field(view, "minutesField", 50));
    // These unit labels are translated in the QObject context, not in kEditorContext, so their
    // translations have to be filed there.
    layout->addWidget(new QLabel(QObject::tr("min"), view));
    layout->addWidget(field(view, "secondsField", 50));
    layout->addWidget(new QLabel(QObject::tr("sec"), view));
    layout->addStretch(1);
    return view;
}

QWidget* labelEditor() {
    QWidget* view = nullptr;
    auto* layout = editorRow(view);
    auto* matrix = qsNamedWidget(view, "mtxLabel");
    auto* cells = new QHBoxLayout(matrix);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setSpacing(2);
    // The macro only marks a text for the translation tools and yields it unchanged; the loop
    // below does the translating. The tools read the source, so the context is spelled out as a
    // literal here.
    const char* names[] = {QT_TRANSLATE_NOOP("OrrowfellSearchCriterionEditor", "None"),
                           QT_TRANSLATE_NOOP("OrrowfellSearchCriterionEditor", "Red"),
                           QT_TRANSLATE_NOOP("OrrowfellSearchCriterionEditor", "Orange"),
                           QT_TRANSLATE_NOOP("OrrowfellSearchCriterionEditor", "Yellow"),
                           QT_TRANSLATE_NOOP("OrrowfellSearchCriterionEditor", "Green"),
                           QT_TRANSLATE_NOOP("OrrowfellSearchCriterionEditor", "Blue"),
                           QT_TRANSLATE_NOOP("OrrowfellSearchCriterionEditor", "Purple"),
                           QT_TRANSLATE_NOOP("OrrowfellSearchCriterionEditor", "Gray")};
    // The position in names is the label's number, used for both the object name and the tag
    // property: "Green" at index 4 becomes label4 with tag 4. Reordering the names would change
    // what a stored number means, and the bound of 8 must follow the array's length.
    for (int label = 0; label < 8; ++label) {
        auto* cell = new QToolButton(matrix);
        cell->setObjectName(QString("label%1").arg(label));
        cell->setText(QCoreApplication::translate(kEditorContext, names[label]));
        cell->setProperty("tag", label);
        cells->addWidget(cell);
    }
    layout->addWidget(matrix);
    layout->addStretch(1);
    return view;
}

// The first pair of parentheses makes the builder and the second runs it, since the splitter has
// to exist before its stretch can be set.
QWidget* searchView() {
    QWidget* view = qsFormBuilder<Ui::OrrowfellSearchViewForm>()();
    // The results take what the window gains; the other parts keep their size.
    if (auto* split = view->findChild<QSplitter*>("mainSplitView")) split->setStretchFactor(3, 1);
    return view;
}

QWidget* resultsView() {
    QWidget* view = qsFormBuilder<Ui::OrrowfellSearchResultsViewForm>()();
    // The columns the nib defines, before the view wakes.
    auto* outline = view->findChild<OrrowfellOutlineView*>("resultsOutlineView");
    // The first entry names std::tuple so that the list's element type can be deduced; the plain
    // braces after it convert to that type. Ids stay untranslated because they identify the
    // columns, while titles are translated as each column is made.
    for (auto [id, title, width] :
         {std::tuple{"name", QT_TRANSLATE_NOOP("OrrowfellSearchResultsView", "Name"), 200},
          {"kind", QT_TRANSLATE_NOOP("OrrowfellSearchResultsView", "Kind"), 120},
          {"size", QT_TRANSLATE_NOOP("OrrowfellSearchResultsView", "Size"), 70},
          {"dateModified", QT_TRANSLATE_NOOP("OrrowfellSearchResultsView", "Date Modified"), 130},
          {"dateCreated", QT_TRANSLATE_NOOP("OrrowfellSearchResultsView", "Date Created"), 130},
          {"dateLastOpened", QT_TRANSLATE_NOOP("OrrowfellSearchResultsView", "Last Opened"), 130},
          {"posixPath", QT_TRANSLATE_NOOP("OrrowfellSearchResultsView", "Path"), 260},
          {"hostAddress", QT_TRANSLATE_NOOP("OrrowfellSearchResultsView", "Host"), 100}})
        outline->addTableColumn(std::make_shared<OrrowfellTableColumn>(
            id, QCoreApplication::translate("OrrowfellSearchResultsView", title).toStdString(), width));
    // Keep this after the loop: a layout saved under the name can only be applied to columns that
    // are already there.
    outline->setAutosaveName("OrrowfellSearchResultsTable");
    return view;
}

}  // namespace

// Hands over builders without running them, so no form is made at registration. Forms that need
// work after loading, such as the splitter or the result columns, go in as functions of their own;
// the rest use qsFormBuilder directly. The names must match those the controllers ask for, letter
// by letter.
void qsRegisterSearchNibs(QSNibTable& table) {
    table.registerNib("OrrowfellSearchPropertySelectionWindow",
                      qsFormBuilder<Ui::OrrowfellSearchPropertySelectionWindowForm, QDialog>());
    table.registerNib("OrrowfellSearchCriterionView", qsFormBuilder<Ui::OrrowfellSearchCriterionViewForm, QSColoredView>());
    table.registerNib("OrrowfellSearchCriterionSubview", plainEditor);
    table.registerNib("OrrowfellSearchCriterionTextSubview", textEditor);
    table.registerNib("OrrowfellSearchCriterionTextWithOptionsSubview", textWithOptionsEditor);
    table.registerNib("OrrowfellSearchCriterionMultipleChoiceSubview", multipleChoiceEditor);
    table.registerNib("OrrowfellSearchCriterionNumberSubview", numberEditor);
    table.registerNib("OrrowfellSearchCriterionSizeSubview", sizeEditor);
    table.registerNib("OrrowfellSearchCriterionDateSubview", dateEditor);
    table.registerNib("OrrowfellSearchCriterionDurationSubview", durationEditor);
    table.registerNib("OrrowfellSearchCriterionLabelSubview", labelEditor);
    table.registerNib("OrrowfellSearchView", searchView);
    table.registerNib("OrrowfellSearchScopeView", qsFormBuilder<Ui::OrrowfellSearchScopeViewForm>());
    table.registerNib("OrrowfellSearchStatusView", qsFormBuilder<Ui::OrrowfellSearchStatusViewForm>());
    table.registerNib("OrrowfellSearchResultsView", resultsView);
}
