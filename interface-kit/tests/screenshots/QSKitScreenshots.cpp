// The kit's windows as a person sees them: drawn by a real X server (Xvfb)
// with real fonts and theme icons, at the scale and palette the variant
// names ("1x", "2x" with QT_SCALE_FACTOR=2, "dark"), and written as PNG to
// TAMO_SCREENSHOT_DIR for a person to look at. What a picture cannot show
// by itself is asserted: icons that exist, cell texts that are whole or end
// in an ellipsis, sheets whose parts do not overlap, a pop-up that shows
// the entry chosen.
#include <gtest/gtest.h>


#include <cstdlib>
#include <filesystem>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPalette>
#include <QSplitter>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "foundation/QSUserDefaults.h"
#include "testing/GuiTestEnvironment.h"
#include "interface-kit/OrrowfellSearchResultsViewController.h"
#include "interface-kit/OrrowfellSearchViewController.h"
#include "interface-kit/OrrowfellTableView.h"
#include "interface-kit/QSDisclosableViews.h"
#include "interface-kit/QSHypertextView.h"
#include "interface-kit/QSImageAdditions.h"
#include "interface-kit/QSImageAndTextCell.h"
#include "interface-kit/QSQtMainThread.h"
#include "interface-kit/QSSheet.h"
#include "interface-kit/QSShrinkingTextDisplayer.h"
#include "interface-kit/QSToolbarManager.h"
#include "interface-kit/QSToolbarView.h"
#include "interface-kit/QSWindowRegistry.h"
#include "testing/TempDir.h"

namespace {

// Read from the environment at each call. Only "dark" is acted on in this program; the scale is
// left to QT_SCALE_FACTOR.
QString variant() { return QString::fromLocal8Bit(qgetenv("TAMO_SCREENSHOT_VARIANT")); }

// Writes the widget's picture as <dir>/<name>.png and checks it is not empty.
void shoot(QWidget* widget, const char* name) {
    // Outstanding layout and paint work is done first, so that the picture shows the final
    // geometry.
    QApplication::processEvents();
    QPixmap shot = widget->grab();
    // A fatal failure here leaves shoot() alone; the calling test goes on after it.
    ASSERT_FALSE(shot.isNull()) << name;
    QString dir = QString::fromLocal8Bit(qgetenv("TAMO_SCREENSHOT_DIR"));
    if (dir.isEmpty()) dir = QDir::currentPath();
    // Creates missing parent folders too and accepts a folder that is already there. If it fails,
    // the save below fails and reports it.
    QDir().mkpath(dir);
    EXPECT_TRUE(shot.save(QDir(dir).filePath(QString::fromLatin1(name) + ".png"))) << name;
}

// The palette of a dark desktop theme.
QPalette darkPalette() {
    // Starts from the application's palette, so roles that are not set below keep their colours
    // from there.
    QPalette p;
    const QColor window(45, 45, 48), base(30, 30, 32), text(225, 225, 225), disabled(120, 120, 120);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(40, 40, 44));
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(140, 140, 140));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(55, 55, 58));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(42, 110, 200));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(120, 170, 255));
    p.setColor(QPalette::LinkVisited, QColor(180, 140, 255));
    // setColor without a group writes the active, inactive and disabled colours alike. The
    // disabled text colours therefore have to come last, or the calls above would overwrite them.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

// A few files as a file browser lists them.
class FilesSource : public OrrowfellTableDataSource {
public:
    struct Row {
        QString name, size, kind, date;
        bool folder;
    };
    // The table gets pointers into this vector as its items, so rows must not be added, removed or
    // moved while a table shows them. Two of the names are long on purpose of the ellipsis check.
    std::vector<Row> rows = {
        {"Quarterly report for the board, final version.pdf", "200 bytes", "PDF Document", "12 March 2026 at 14:05",
         false},
        {"Photos", "--", "Folder", "3 January 2026 at 09:12", true},
        {"notes.txt", "1.2 KB", "Plain Text Document", "Yesterday at 18:40", false},
        {"a-rather-long-archive-name-from-the-server-2026-03.tar.gz", "734.5 MB", "Compressed Archive",
         "28 February 2026 at 23:59", false},
    };
    // A null item stands for the invisible root, which has the four rows as children. A row has
    // none, so the tree is a flat list.
    int numberOfChildrenOfItem(const void* item) const override { return item ? 0 : int(rows.size()); }
    const void* childOfItem(int index, const void*) const override { return &rows[std::size_t(index)]; }
    const void* parentOfItem(const void*) const override { return nullptr; }
    // The index is the distance from the start of the vector: for &rows[2] it is 2. The item must
    // be one that childOfItem gave out; null or a foreign pointer has no meaning here.
    int indexOfItem(const void* item) const override { return int(static_cast<const Row*>(item) - rows.data()); }
    QVariant objectValue(const std::string& column, const void* item) const override {
        const Row& r = *static_cast<const Row*>(item);
        if (column == "name") return r.name;
        if (column == "size") return r.size;
        if (column == "kind") return r.kind;
        return r.date;
    }
    QVariant decoration(const std::string& column, const void* item) const override {
        // An empty QVariant means no icon, so only the name column has one.
        if (column != "name") return {};
        return qs_iconNamed(static_cast<const Row*>(item)->folder ? "Folder" : "Document");
    }
};

// Every cell the image-and-text cell draws shows its model text whole, or
// as much as fits with "…".
void expectCellsWholeOrEllipsized(QAbstractItemView* view) {
    // The delegate has to be installed on the view before this call. With another delegate the
    // check stops here, as there would be no displayedText to ask.
    auto* cell = qobject_cast<QSImageAndTextCell*>(view->itemDelegate());
    ASSERT_NE(cell, nullptr);
    QAbstractItemModel* model = view->model();
    for (int row = 0; row < model->rowCount(); ++row)
        for (int column = 0; column < model->columnCount(); ++column) {
            QModelIndex index = model->index(row, column);
            QStyleOptionViewItem option;
            option.initFrom(view->viewport());
            // initFrom sets the rectangle to that of the whole viewport, so the cell's own
            // rectangle has to be put in after it. Otherwise the text would be measured against
            // far too much room.
            option.rect = view->visualRect(index);
            option.font = view->font();
            option.widget = view;
            QString text = model->data(index).toString();
            QString shown = cell->displayedText(option, index);
            // A text that fits comes back unchanged. A differing one must contain U+2026, wherever
            // in the text it stands, so a silently cut text fails.
            if (shown != text) {
                EXPECT_TRUE(shown.contains(QChar(0x2026))) << text.toStdString() << " shows " << shown.toStdString();
            }
        }
}

class Screenshots : public ::testing::Test {
protected:
    // Objects waiting for their release are let go after each test, so that they do not last into
    // the next one.
    void TearDown() override { qsReleasePendingObjects(); }
};

TEST_F(Screenshots, WindowWithToolbarsAndATable) {
    // The managers and the rows outlive the window that shows them.
    auto manager = QSToolbarManager::managerForToolbarNamed("TAFilesViewController_v2", nullptr);
    auto inWindow = QSToolbarManager::managerForToolbarNamed("TAFilesViewController_v2", nullptr);
    FilesSource source;
    QMainWindow window;
    window.setWindowTitle("Files");
    QSToolbar* toolbar = manager->createToolbar(&window);
    window.addToolBar(toolbar);
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QSToolbarView(inWindow.get());
    bar->setFixedHeight(24);
    layout->addWidget(bar);
    auto* table = new OrrowfellTableView;
    table->setDataSource(&source);
    // The widths add up to 510 of the window's 620 pixels. The long file names need more than the
    // 220 of their column, so the table has both whole and shortened texts to check. The first
    // entry names std::tuple because the type of the braced list is deduced from it.
    for (auto [id, title, width] : {std::tuple{"name", "Name", 220}, {"size", "Size", 70}, {"kind", "Kind", 90},
                                    {"date", "Date Modified", 130}})
        table->addTableColumn(std::make_shared<OrrowfellTableColumn>(id, title, width));
    // Called by hand, since this table is made in code and no nib wakes it.
    table->awakeFromNib();
    table->setItemDelegate(QSImageAndTextCell::cell(table));
    table->setAlternatingRowColors(true);
    layout->addWidget(table);
    window.setCentralWidget(central);
    window.resize(620, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // Buttons and pull-downs show an icon; spaces and the separator have none to show.
    for (QAction* action : toolbar->actions()) {
        // Three cases: a plain action is drawn with its own icon, a widget action holding a
        // QToolButton with the button's icon, and a widget action with other content has nothing
        // to check.
        auto* custom = qobject_cast<QWidgetAction*>(action);
        auto* button = custom ? qobject_cast<QToolButton*>(custom->defaultWidget()) : nullptr;
        if (action->isSeparator()) continue;
        if (!custom) {
            EXPECT_FALSE(action->icon().isNull()) << action->objectName().toStdString();
        } else if (button) {
            EXPECT_FALSE(button->icon().isNull()) << action->text().toStdString();
        }
    }
    for (QSToolbarItem* item : bar->visibleItems()) {
        if (item->type() == QSToolbarItemTypeDefault) {
            EXPECT_FALSE(item->icon().isNull()) << item->identifier();
        }
    }
    // Nothing has been sorted yet, so the header must show no arrow; Qt reports that as section
    // -1.
    EXPECT_EQ(table->header()->sortIndicatorSection(), -1);
    // Images made from icons count pixels at every scale.
    EXPECT_EQ(qs_imageFromIcon(qs_iconNamed("Folder"), {32, 32}).deviceIndependentSize(), QSizeF(32, 32));
    int iconSide = QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize);
    // A row lower than the style's small icon would cut the icons off.
    EXPECT_GE(table->visualRect(table->model()->index(0, 0)).height(), iconSide);
    expectCellsWholeOrEllipsized(table);
    shoot(&window, "window-with-toolbars");
}

TEST_F(Screenshots, PopUpShowsTheChosenEntry) {
    auto manager = QSToolbarManager::managerForToolbarNamed("TAObsoleteTasksViewController", nullptr);
    QMainWindow window;
    QSToolbarItem* show = manager->itemWithIdentifier("Show");
    ASSERT_NE(show, nullptr);
    auto* menu = new QMenu;
    for (const char* title : {"All Tasks", "Active Tasks", "Errors"}) menu->addAction(title);
    show->setMenu(menu);
    window.addToolBar(manager->createToolbar(&window));
    window.setCentralWidget(new QLabel("Tasks"));
    window.resize(400, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Triggering the action does what picking it from the menu does, without opening the menu.
    // Index 2 is "Errors", and the button must take over that title.
    menu->actions().at(2)->trigger();
    auto* button = qobject_cast<QToolButton*>(show->view());
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Errors");
    shoot(&window, "pop-up");
}

TEST_F(Screenshots, SheetWithALongBody) {
    QWidget host;
    host.resize(560, 360);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    struct Case {
        const char* name;
        std::shared_ptr<QSSheet> sheet;
    };
    // The three sheets are made up front and held until the test ends, while the loop shows them
    // one at a time on the same host.
    auto caution = QSSheet::cautionSheet();
    auto entry = QSSheet::stringEntrySheet();
    auto progress = QSSheet::progressSheet();
    for (const Case& c : {Case{"sheet-caution", caution}, Case{"sheet-entry", entry}, Case{"sheet-progress", progress}}) {
        // Adds the sheet's name to each failure message from this round, which would otherwise
        // look the same for all three.
        SCOPED_TRACE(c.name);
        c.sheet->setHeading("The folder \"Projects\" could not be copied to the server.");
        c.sheet->setBody(
            "The server answered that the disk is full. Free some space on it, or choose another folder, and try "
            "again. Files copied so far have been kept; nothing on this computer was changed. Transfers waiting "
            "behind this one will start when it ends.");
        c.sheet->setHostWindow(&host);
        c.sheet->showSheet();
        QWidget* w = c.sheet->window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        std::vector<QWidget*> shown;
        // Direct children share the sheet's coordinates, so their geometries can be compared.
        // Deeper ones are left out because they lie inside their parents and would count as
        // overlapping. Hidden and empty widgets take up no room.
        for (QWidget* child : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->isVisibleTo(w) && !child->geometry().isEmpty()) shown.push_back(child);
        // Compares each pair once: with three parts these are 0-1, 0-2 and 1-2. Parts that merely
        // touch do not intersect.
        for (std::size_t i = 0; i < shown.size(); ++i)
            for (std::size_t j = i + 1; j < shown.size(); ++j)
                EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
                    << shown[i]->objectName().toStdString() << " / " << shown[j]->objectName().toStdString();
        // The overlap checks are not fatal, so the picture is written for a failing sheet as well.
        shoot(w, c.name);
        // Ended before the next round, so that the host never carries two sheets.
        c.sheet->endSheetWithCancelAction();
    }
}

TEST_F(Screenshots, InformationWindow) {
    // Stored before the controller is made, so that the window finds both sections marked as open
    // when it reads its state.
    QSUserDefaults::standardUserDefaults().setObject(
        PlistDictionary{{"generalInfoViewController", true}, {"moreInfoViewController", true}},
        kFileInfoWindowDisclosureStatesKey);
    auto wc = QSWindowController::controller<QSFileInfoWindowController>();
    wc->setDisplayName("Quarterly report for the board, final version.pdf");
    // The size is in device-independent units. At a ratio of 2 the icon is asked for at 64 by 64
    // pixels, which keeps it sharp in the "2x" pictures.
    wc->setDisplayIcon(qs_iconNamed("Document").pixmap(QSize(32, 32), qApp->devicePixelRatio()).toImage());
    wc->setGeneralInfo({{"Kind:", "PDF Document"},
                        {"Size:", "200 bytes (200 bytes on disk)"},
                        {"Where:", "/Users/me/Documents/Board meetings/2026/First quarter"},
                        {"Created:", "12 March 2026 at 14:05"},
                        {"Modified:", "12 March 2026 at 14:05"}});
    wc->setAdditionalInfo({{"Owner:", "me"}, {"Permissions:", "rw-r--r--"}});
    wc->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wc->window()));
    EXPECT_TRUE(wc->topViewController()->isDisclosed());
    auto* name = wc->topViewController()->outlet<QSShrinkingTextDisplayer>("nameField");
    ASSERT_NE(name, nullptr);
    QString shown = name->displayedString();
    // A shrinking field may show the whole name or a shortened one, but a shortened one has to say
    // so with an ellipsis.
    EXPECT_TRUE(shown == name->string() || shown.contains(QChar(0x2026))) << shown.toStdString();
    QSLabeledViewContainer* rows = wc->generalInfoViewController()->labeledViewContainer();
    for (std::size_t i = 0; i < rows->rowCount(); ++i) {
        auto* value = static_cast<QTextEdit*>(rows->valueAt(i));
        // The field must be exactly as high as its laid-out text, rounded up to whole pixels: 33.2
        // gives 34. One pixel less would cut the last line, more would leave a gap below it.
        EXPECT_EQ(value->height(), qCeil(value->document()->size().height())) << i;
    }
    shoot(wc->window(), "information-window");
    wc->close();
}

TEST_F(Screenshots, SearchView) {
    // Three files whose names all contain "report", one of them in a subfolder, so a search has to
    // descend to find it.
    tamo::testing::TempDir tree("tamo-shot-tree");
    tree.writeFile("Quarterly report for the board, final version.pdf", "%PDF");
    tree.writeFile("report-2026.txt", std::string(200, 'r'));
    tree.writeFile("sub/report notes.md", "n");
    // Clears the shared configuration before the controller is made, so that one set earlier has
    // no influence on the picture.
    OrrowfellSearchConfiguration::setSharedConfiguration(nullptr);
    auto view = QSViewController::controller<OrrowfellSearchViewController>();
    ASSERT_TRUE(view);
    view->view()->resize(720, 420);
    view->view()->show();
    // The folder is made known as a scope first, and only then can it be selected; its path serves
    // as the identifier.
    view->setCustomScopeName("Test", tree.path());
    view->selectScopeWithIdentifier(tree.path());
    // The search text is put in as restored state instead of being typed. Nothing after this
    // starts the search explicitly: the test just waits for it to appear and end.
    view->restoreFromPersistenceProperties(
        {{"names", PlistArray{"name"}},
         {"userEntries", PlistDictionary{{"name", PlistDictionary{{"searchString", "report"}, {"searchType", 100}}}}}});
    // There may be no current search yet at the first look, hence the null check before asking the
    // worker. The wait gives up after ten seconds.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view->currentSearch() && view->currentSearch()->workerHasEnded(); }, 10000));
    QTest::qWait(300);  // the results arrive in batches
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->view()));
    expectCellsWholeOrEllipsized(view->resultsViewController()->resultsOutlineView());
    // Parts of fixed height get just that; no handle sits between parts that cannot move.
    auto* split = view->view()->findChild<QSplitter*>("mainSplitView");
    ASSERT_NE(split, nullptr);
    for (int i = 0; i < split->count(); ++i) {
        QWidget* part = split->widget(i);
        // Equal limits mean a fixed height. A part limited to 40 at both ends must have been given
        // 40 by the splitter, neither squeezed nor stretched.
        if (part->minimumHeight() == part->maximumHeight()) {
            EXPECT_EQ(split->sizes()[i], part->minimumHeight()) << part->objectName().toStdString();
        }
        // Handle 0 belongs to the first part and is hidden by Qt at all times, so the check begins
        // with the handle before part 1.
        if (i > 0) {
            EXPECT_EQ(split->handle(i)->height(), 0) << i;
        }
    }
    shoot(view->view(), "search-view");
}

}  // namespace

int main(int argc, char** argv) {
    tamo::testing::GuiTestEnvironment environment(argc, argv, "tamo-kit-screenshots", {},
                                                  tamo::testing::GuiTestEnvironment::Surface::display);
    // Naming the style keeps the pictures independent of the desktop's own. Fusion takes its
    // colours from the palette, so the dark one set next shows in all the controls.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    if (variant() == "dark") QApplication::setPalette(darkPalette());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
