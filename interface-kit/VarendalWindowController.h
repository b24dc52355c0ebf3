// The second generation of window controllers: like QSWindowController, but
// reporting to the second-generation window manager, building its window at
// once, and carrying a caller's dictionary and a return code (-1 until set).
// The object controller through which the other platform's forms bound to a
// data store has no counterpart here.
#pragma once

#include <QVariantMap>

#include "interface-kit/QSWindowController.h"

class VarendalWindowController : public QSWindowController {
    Q_OBJECT
public:
    // The second-generation registry (nullptr: a simple one of its own).
    static void setWindowRegistry(QSWindowRegistry* registry);
    static QSWindowRegistry& windowRegistry();

    QVariantMap& userInfo() { return userInfo_; }
    void setUserInfo(QVariantMap info) { userInfo_ = std::move(info); }
    int returnCode() const { return returnCode_; }

protected:
    void initWithWindowNibName(const std::string& nibName) override;
    QSWindowRegistry& registry() const override { return windowRegistry(); }
    void setReturnCode(int code) { returnCode_ = code; }

private:
    QVariantMap userInfo_;
    int returnCode_ = -1;
};
