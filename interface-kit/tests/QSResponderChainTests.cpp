#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QWidget>

#include "interface-kit/QSResponderChain.h"

// Records the actions it receives; answers "copy" and "paste" and enables
// only "copy".
class Responder : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    std::vector<std::pair<std::string, QObject*>> received;
    Q_INVOKABLE void copy(QObject* sender) { received.push_back({"copy", sender}); }
    Q_INVOKABLE void paste(QObject* sender) { received.push_back({"paste", sender}); }
    Q_INVOKABLE bool validateUserInterfaceItem(QString action, QObject*) { return action == "copy"; }
};

class ControllerSink : public QObject {
    Q_OBJECT
public:
    std::vector<std::string> received;
    Q_INVOKABLE void copy(QObject*) { received.push_back("copy"); }
};

class DelegateSink : public QObject {
    Q_OBJECT
public:
    std::vector<std::string> received;
    Q_INVOKABLE void copy(QObject*) { received.push_back("copy"); }
    Q_INVOKABLE void showAbout(QObject*) { received.push_back("showAbout"); }
};

namespace {

TEST(QSResponderChain, WalksFocusAncestorsControllerThenDelegate) {
    QWidget window;
    auto* panel = new Responder(&window);
    auto* field = new QLineEdit(panel);
    ControllerSink controller;
    DelegateSink delegate;
    QSResponderChain::setWindowController(&window, &controller);
    QSResponderChain::setApplicationDelegate(&delegate);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();

    // The field has no "copy": its ancestor answers, before the controller.
    EXPECT_TRUE(QSResponderChain::sendAction("copy", nullptr, field));
    ASSERT_EQ(panel->received.size(), 1u);
    EXPECT_EQ(panel->received[0].second, field);
    EXPECT_TRUE(controller.received.empty());

    // Without the panel's answer, the controller comes before the delegate.
    field->setParent(&window);
    field->setFocus();
    EXPECT_TRUE(QSResponderChain::sendAction("copy", nullptr, field));
    EXPECT_EQ(controller.received, std::vector<std::string>{"copy"});
    EXPECT_TRUE(delegate.received.empty());

    // Only the delegate knows "showAbout".
    EXPECT_TRUE(QSResponderChain::sendAction("showAbout", nullptr, field));
    EXPECT_EQ(delegate.received, std::vector<std::string>{"showAbout"});

    // A named target gets it or nobody does.
    EXPECT_TRUE(QSResponderChain::sendAction("copy", &delegate, field));
    EXPECT_EQ(delegate.received, (std::vector<std::string>{"showAbout", "copy"}));
    EXPECT_FALSE(QSResponderChain::sendAction("paste", &controller, field));
    EXPECT_FALSE(QSResponderChain::sendAction("nobodyKnows", nullptr, field));

    // Validation: the receiver decides; an action nobody answers is disabled;
    // a receiver without a validator enables it.
    EXPECT_TRUE(QSResponderChain::validateUserInterfaceItem("copy", panel, field));
    EXPECT_FALSE(QSResponderChain::validateUserInterfaceItem("paste", panel, field));
    EXPECT_FALSE(QSResponderChain::validateUserInterfaceItem("nobodyKnows", nullptr, field));
    EXPECT_TRUE(QSResponderChain::validateUserInterfaceItem("showAbout", nullptr, field));
    QSResponderChain::setApplicationDelegate(nullptr);
}

// Each window carries its own menu bar: an item of a window's menu starts
// the chain at that window's focus, even while another window is active.
TEST(QSResponderChain, AMenuItemActsForTheWindowWhoseMenuBarHoldsIt) {
    QMainWindow first, second;
    auto* firstPanel = new Responder(&first);
    auto* secondPanel = new Responder(&second);
    first.setCentralWidget(firstPanel);
    second.setCentralWidget(secondPanel);
    auto* firstField = new QLineEdit(firstPanel);
    auto* secondField = new QLineEdit(secondPanel);
    QAction* firstCopy = first.menuBar()->addMenu("Edit")->addAction("Copy");
    QMenu* nested = second.menuBar()->addMenu("Edit")->addMenu("More");
    QAction* secondCopy = nested->addAction("Copy");
    first.show();
    second.show();
    firstField->setFocus();
    secondField->setFocus();
    second.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&second));

    EXPECT_EQ(QSResponderChain::targetForAction("copy", nullptr, firstCopy), firstPanel) << "not the active window's";
    EXPECT_TRUE(QSResponderChain::sendAction("copy", nullptr, firstCopy));
    EXPECT_EQ(firstPanel->received.size(), 1u);
    EXPECT_TRUE(secondPanel->received.empty());
    EXPECT_EQ(QSResponderChain::targetForAction("copy", nullptr, secondCopy), secondPanel) << "through a submenu";
    // An item in no window's menu follows the active window.
    QAction loose("Copy");
    EXPECT_EQ(QSResponderChain::targetForAction("copy", nullptr, &loose), secondPanel);
}

// With nothing in the chain answering them, a text field with the focus
// takes the Edit menu's commands, enabled when they can act; a password
// field gives nothing away.
TEST(QSResponderChain, AFocusedTextFieldAnswersTheEditMenuWhenNothingElseDoes) {
    QMainWindow window;
    auto* panel = new QWidget(&window);
    window.setCentralWidget(panel);
    auto* field = new QLineEdit("remote.example", panel);
    auto* secret = new QLineEdit("hunter2", panel);
    secret->setEchoMode(QLineEdit::Password);
    QAction* copy = window.menuBar()->addMenu("Edit")->addAction("Copy");
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    field->deselect();
    EXPECT_TRUE(QSResponderChain::validateUserInterfaceItem("selectAll", nullptr, copy));
    EXPECT_FALSE(QSResponderChain::validateUserInterfaceItem("copy", nullptr, copy)) << "nothing selected";
    EXPECT_TRUE(QSResponderChain::sendAction("selectAll", nullptr, copy));
    EXPECT_EQ(field->selectedText(), "remote.example");
    ASSERT_TRUE(QSResponderChain::validateUserInterfaceItem("copy", nullptr, copy));
    EXPECT_TRUE(QSResponderChain::sendAction("copy", nullptr, copy));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "remote.example");
    EXPECT_FALSE(QSResponderChain::validateUserInterfaceItem("doSomethingElse", nullptr, copy));

    secret->setFocus();
    secret->selectAll();
    EXPECT_FALSE(QSResponderChain::validateUserInterfaceItem("copy", nullptr, copy));
    EXPECT_FALSE(QSResponderChain::validateUserInterfaceItem("cut", nullptr, copy));
    EXPECT_TRUE(QSResponderChain::validateUserInterfaceItem("paste", nullptr, copy));
}

}  // namespace

#include "QSResponderChainTests.moc"
