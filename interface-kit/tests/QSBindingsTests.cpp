/*
 * Binds widgets to user defaults and changes each side in turn, expecting the other to follow. A
 * change from another thread arrives later, through the main thread's event loop.
 */
#include <gtest/gtest.h>

#include <thread>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>

#include "foundation/QSUserDefaults.h"
#include "interface-kit/QSBindings.h"
#include "testing/TempDir.h"

namespace {

TEST(QSBindings, ControlsFollowTheirKeysBothWays) {
    tamo::testing::TempDir tmp;
    // A store of its own in a temporary directory, declared after it so that the directory
    // outlives the defaults.
    QSUserDefaults defaults("test.bindings", tmp.path());
    defaults.setBool(true, "showInvisibleFiles");
    defaults.setObject("alice", "userName");

    QCheckBox box;
    QLineEdit field;
    qsBindToUserDefaults(&box, "checked", "showInvisibleFiles", defaults);
    qsBindToUserDefaults(&field, "text", "userName", defaults);
    EXPECT_TRUE(box.isChecked());
    EXPECT_EQ(field.text(), "alice");

    // The user's changes are stored at once.
    box.click();
    EXPECT_FALSE(defaults.boolForKey("showInvisibleFiles"));
    field.setText("bob");
    EXPECT_EQ(defaults.stringForKey("userName"), "bob");

    // A change made on another thread reaches the control on the main thread.
    std::thread([&] { defaults.setBool(true, "showInvisibleFiles"); }).join();
    // Waiting this way keeps processing events, without which the change could not reach the box.
    EXPECT_TRUE(QTest::qWaitFor([&] { return box.isChecked(); }, 5000));
    EXPECT_EQ(field.text(), "bob");  // other keys leave it alone
}

TEST(QSBindings, TheUserPropertyBindsToTheStandardDefaults) {
    QCheckBox box;
    QSUserDefaults::standardUserDefaults().removeObjectForKey("bindingProbe");
    // Without a property name the widget's user property is bound, which for a check box is
    // "checked".
    qsBindToUserDefaults(&box, "bindingProbe");
    EXPECT_FALSE(box.isChecked());
    box.setChecked(true);
    EXPECT_TRUE(QSUserDefaults::standardUserDefaults().boolForKey("bindingProbe"));
}

}  // namespace
