// Every outlet the windows look up by name is there: each nib of the
// application is built and every Designer form read, and each name the code
// of the kit, the browser, the shell and the updater passes to QSNib::outlet
// or findChild is found among their widgets with a class that fits, or is a
// name the code gives a widget itself. A widget renamed in Designer fails
// here, not when its window opens.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QObject>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QWidget>
#include <QXmlStreamReader>

#include "browser/TABrowserNibs.h"
#include "interface-kit/QSNibTable.h"
#include "shell/TAShellNibs.h"
#include "testing/TestDefaults.h"
#include "updater/OrrowfellSoftwareUpdaterWindowController.h"

namespace {

namespace fs = std::filesystem;

// The folders that hold the windows' code and their Designer forms.
const char* const kWindowFolders[] = {"interface-kit", "windows", "browser", "shell", "updater"};

struct LookUp {
    std::string where;  // file:line
    std::string type;   // the class asked for, without namespace
    std::string name;
};

std::string unqualified(const std::string& type) {
    const auto colon = type.rfind("::");
    return colon == std::string::npos ? type : type.substr(colon + 2);
}

// The look-ups by a literal name in the windows' sources, and the names the
// sources give widgets themselves.
void readSources(std::vector<LookUp>& lookUps, std::set<std::string>& namedInCode) {
    static const std::regex typedOutlet(R"re(outlet<\s*([\w:]+)\s*>\s*\(([^;"]*?)"([^"]+)")re");
    static const std::regex plainOutlet(R"re(outlet\s*\(([^;"]*?)"([^"]+)")re");
    static const std::regex child(
        R"re(findChild<\s*([\w:]+)\s*\*\s*>\s*\(\s*(?:QStringLiteral\(|QLatin1String\(|QString::fromLatin1\()?"([^"]+)")re");
    static const std::regex named(
        R"re((?:qsNamedWidget(?:<[\w:]+>)?\s*\([^;"]*?|setObjectName\(\s*(?:QStringLiteral\(|QLatin1String\(|QString::fromLatin1\()?)"([^"]+)")re");
    for (const char* folder : kWindowFolders) {
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(TAMO_SOURCE_DIR) / folder)) {
            const auto& path = entry.path();
            if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
            if (path.parent_path().filename() == "tests") continue;
            std::ifstream in(path);
            std::stringstream text;
            text << in.rdbuf();
            const std::string source = text.str();
            const auto lineOf = [&](std::ptrdiff_t at) {
                return fs::relative(path, TAMO_SOURCE_DIR).string() + ":" +
                       std::to_string(1 + std::count(source.begin(), source.begin() + at, '\n'));
            };
            for (std::sregex_iterator m(source.begin(), source.end(), typedOutlet), end; m != end; ++m)
                lookUps.push_back({lineOf(m->position()), unqualified((*m)[1]), (*m)[3]});
            for (std::sregex_iterator m(source.begin(), source.end(), plainOutlet), end; m != end; ++m)
                lookUps.push_back({lineOf(m->position()), "QWidget", (*m)[2]});
            for (std::sregex_iterator m(source.begin(), source.end(), child), end; m != end; ++m)
                lookUps.push_back({lineOf(m->position()), unqualified((*m)[1]), (*m)[2]});
            for (std::sregex_iterator m(source.begin(), source.end(), named), end; m != end; ++m)
                namedInCode.insert((*m)[1]);
        }
    }
}

// The objects of every Designer form of the windows, by name: their class
// names (some forms are built by their own code, not through the table).
std::map<std::string, std::set<std::string>> readForms() {
    std::map<std::string, std::set<std::string>> objects;
    for (const char* folder : kWindowFolders) {
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(TAMO_SOURCE_DIR) / folder)) {
            if (entry.path().extension() != ".ui" || entry.path().parent_path().filename() == "tests") continue;
            QFile file(QString::fromStdString(entry.path().string()));
            if (!file.open(QIODevice::ReadOnly)) continue;
            QXmlStreamReader xml(&file);
            while (!xml.atEnd()) {
                if (xml.readNext() != QXmlStreamReader::StartElement) continue;
                const auto name = xml.attributes().value("name").toString().toStdString();
                if (name.empty()) continue;
                if (xml.name() == u"widget" || xml.name() == u"layout")
                    objects[name].insert(xml.attributes().value("class").toString().toStdString());
                else if (xml.name() == u"action")
                    objects[name].insert("QAction");
            }
        }
    }
    return objects;
}

// The class descriptions of the Qt widgets the forms use, for the classes
// of objects that no nib in the table has built.
std::map<std::string, const QMetaObject*> standardClasses() {
    std::map<std::string, const QMetaObject*> out;
    for (const QMetaObject* meta :
         {&QCheckBox::staticMetaObject, &QComboBox::staticMetaObject, &QDialog::staticMetaObject,
          &QGroupBox::staticMetaObject, &QLabel::staticMetaObject, &QLineEdit::staticMetaObject,
          &QListWidget::staticMetaObject, &QPlainTextEdit::staticMetaObject, &QProgressBar::staticMetaObject,
          &QPushButton::staticMetaObject, &QRadioButton::staticMetaObject, &QSpinBox::staticMetaObject,
          &QStackedWidget::staticMetaObject, &QTableView::staticMetaObject, &QTableWidget::staticMetaObject,
          &QTextEdit::staticMetaObject, &QToolButton::staticMetaObject, &QTreeWidget::staticMetaObject,
          &QWidget::staticMetaObject})
        out[meta->className()] = meta;
    return out;
}

// Names the code asks for that a form may hold and none does yet.
const std::set<std::string> kOptional = {
    "toolbarItemView",  // the view of a toolbar item made from a nib; no toolbar has one
};

bool inherits(const QMetaObject* meta, const std::string& type) {
    for (; meta; meta = meta->superClass())
        if (unqualified(meta->className()) == type) return true;
    return false;
}

TEST(FormOutlets, EveryNameTheWindowsLookUpIsInAForm) {
    tamo::testing::TestDefaults defaults;
    auto& table = QSNibTable::shared();
    taRegisterBrowserNibs(table);
    taRegisterShellNibs(table);
    OrrowfellSoftwareUpdaterWindowController::registerNibs(table);

    // Every object of every form, by name: the classes it is made of.
    std::map<std::string, std::vector<const QMetaObject*>> inForms;
    auto classes = standardClasses();
    const auto names = table.names();
    ASSERT_GE(names.size(), 40u) << "the application's nibs are registered";
    for (const auto& nibName : names) {
        QWidget* root = table.nibNamed(nibName)->instantiate();
        ASSERT_NE(root, nullptr) << nibName;
        inForms[root->objectName().toStdString()].push_back(root->metaObject());
        classes[root->metaObject()->className()] = root->metaObject();
        for (QObject* object : root->findChildren<QObject*>()) {
            classes[object->metaObject()->className()] = object->metaObject();
            if (!object->objectName().isEmpty())
                inForms[object->objectName().toStdString()].push_back(object->metaObject());
        }
        delete root;
    }
    std::map<std::string, std::set<std::string>> formClassNames = readForms();
    ASSERT_GE(formClassNames.size(), 100u) << "the forms were read from " << TAMO_SOURCE_DIR;

    std::vector<LookUp> lookUps;
    std::set<std::string> namedInCode;
    readSources(lookUps, namedInCode);
    ASSERT_GE(lookUps.size(), 100u) << "the sources were read from " << TAMO_SOURCE_DIR;
    for (const auto& lookUp : lookUps) {
        if (namedInCode.count(lookUp.name) || kOptional.count(lookUp.name)) continue;
        const auto built = inForms.find(lookUp.name);
        const auto read = formClassNames.find(lookUp.name);
        if (built == inForms.end() && read == formClassNames.end()) {
            ADD_FAILURE() << lookUp.where << ": no form has an object named \"" << lookUp.name << "\"";
            continue;
        }
        bool fits = false;
        if (built != inForms.end())
            for (const QMetaObject* meta : built->second) fits = fits || inherits(meta, lookUp.type);
        if (read != formClassNames.end())
            for (const auto& className : read->second) {
                const auto known = classes.find(className);
                fits = fits || className == lookUp.type || (known != classes.end() && inherits(known->second, lookUp.type));
            }
        EXPECT_TRUE(fits) << lookUp.where << ": \"" << lookUp.name << "\" is no " << lookUp.type << " in any form";
    }
}

}  // namespace
