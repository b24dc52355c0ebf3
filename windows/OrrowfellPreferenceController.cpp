/*
 * Fills the window's list and stack with one row per pane record and puts a pane's real view in
 * the first time its row is chosen. Once the window is loaded, a row number means the same pane in
 * panes_, views_, the list and the stack, so a pane is added to all four together. A choice by
 * click or by identifier goes through the list's row signal to showPaneAt, which turns the page,
 * sets the title and stores the choice.
 */
#include "windows/OrrowfellPreferenceController.h"

#include <algorithm>

#include <QLabel>
#include <QListWidget>
#include <QStackedWidget>
#include <QStyle>

#include "foundation/QSUserDefaults.h"
#include "interface-kit/QSNibTable.h"
#include "windows/TAPrefs.h"

OrrowfellPreferenceController::OrrowfellPreferenceController(std::vector<OrrowfellPreferencePane> clientRecords,
                                                             std::string defaultKeySuffix, bool isPrereleaseVersion)
    : panes_(filteredClientRecords(std::move(clientRecords), isPrereleaseVersion)),
      defaultKeySuffix_(std::move(defaultKeySuffix)) {}

std::vector<OrrowfellPreferencePane> OrrowfellPreferenceController::filteredClientRecords(
    std::vector<OrrowfellPreferencePane> records, bool isPrereleaseVersion) {
    bool showDebug = isPrereleaseVersion;
    // The default can only add the pane: a stored false does not hide it in a prerelease build.
    if (auto value = QSUserDefaults::standardUserDefaults().objectForKey(TAPrefs::kShowDebugPreferencesKey))
        showDebug = showDebug || value->boolValue();
    if (!showDebug) {
        auto debug = std::find_if(records.begin(), records.end(),
                                  [](const auto& r) { return r.identifier == kDebugPaneIdentifier; });
        if (debug != records.end()) records.erase(debug);
    }
    return records;
}

void OrrowfellPreferenceController::windowDidLoad() {
    QWidget* w = window();
    list_ = QSNib::outlet<QListWidget>(w, "paneList");
    stack_ = QSNib::outlet<QStackedWidget>(w, "paneStack");
    if (!list_ || !stack_) return;
    // The list is as wide as its widest label at the window's font: never cut, never scrolled sideways.
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setTextElideMode(Qt::ElideNone);
    for (const auto& pane : panes_) addPaneToWindow(pane);
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) { showPaneAt(row); });
}

void OrrowfellPreferenceController::addPaneToWindow(const OrrowfellPreferencePane& pane) {
    auto* item = new QListWidgetItem(pane.icon, pane.label, list_);
    item->setData(Qt::UserRole, QString::fromStdString(pane.identifier));
    // A placeholder until the pane is first chosen.
    views_.push_back(nullptr);
    stack_->addWidget(new QWidget);
    fitListToItems();
}

void OrrowfellPreferenceController::fitListToItems() {
    // The frame is counted for both sides. With a frame of 1, a widest label of 90 and a scroll
    // bar of 16 the list is 108 wide, unless its minimum is larger.
    const int frame = 2 * list_->frameWidth();
    const int scroller = list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list_);
    // Room for a vertical scroll bar too, should a small screen need one.
    list_->setFixedWidth(std::max(list_->minimumSizeHint().width(), list_->sizeHintForColumn(0) + frame + scroller));
}

void OrrowfellPreferenceController::addPane(OrrowfellPreferencePane pane) {
    panes_.push_back(std::move(pane));
    if (list_) addPaneToWindow(panes_.back());
}

void OrrowfellPreferenceController::showPaneAt(int row) {
    if (row < 0 || row >= int(panes_.size()) || !stack_) return;
    if (!views_[row]) {
        QWidget* view = panes_[row].makeView ? panes_[row].makeView() : new QLabel;
        QWidget* placeholder = stack_->widget(row);
        // The view pushes the placeholder to row + 1, and taking that out brings the later pages
        // back to their rows. removeWidget does not delete the widget, so that is done here.
        stack_->insertWidget(row, view);
        stack_->removeWidget(placeholder);
        delete placeholder;
        views_[row] = view;
    }
    stack_->setCurrentIndex(row);
    window()->setWindowTitle(panes_[row].label);
    QSUserDefaults::standardUserDefaults().setObject(PlistValue(panes_[row].identifier), selectionKey());
}

bool OrrowfellPreferenceController::selectPaneWithIdentifier(const std::string& identifier) {
    // Asked for its effect: list_ is set in windowDidLoad, which must have run before a row can be
    // chosen.
    window();
    auto it = std::find_if(panes_.begin(), panes_.end(), [&](const auto& p) { return p.identifier == identifier; });
    if (it == panes_.end() || !list_) return false;
    list_->setCurrentRow(int(it - panes_.begin()));
    return true;
}

std::string OrrowfellPreferenceController::selectedPaneIdentifier() const {
    if (!list_ || list_->currentRow() < 0) return {};
    return panes_[list_->currentRow()].identifier;
}

void OrrowfellPreferenceController::showPreferencesPanel(QObject* sender) {
    std::string wanted;
    if (auto stored = QSUserDefaults::standardUserDefaults().objectForKey(selectionKey()))
        if (const std::string* text = stored->asString()) wanted = *text;
    if (!window()) return;
    // The remembered pane may be gone, as "Debug" can be in a release build. Row 0 is then chosen
    // only when no row is current, so a window shown again keeps its pane.
    if (!selectPaneWithIdentifier(wanted) && !panes_.empty() && list_->currentRow() < 0) list_->setCurrentRow(0);
    showWindow(sender);
}
