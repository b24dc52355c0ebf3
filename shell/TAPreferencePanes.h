// The General, Warnings and Security panes of the preferences window. Each
// pane's controller lives with the pane's view (a child of it), fills its
// controls from the user defaults whenever the pane is shown (updateUI) and
// writes a control's value back when the user changes it.
//
// Main thread only.
#pragma once

#include <string>

#include <QObject>
#include <QPointer>

#include "windows/OrrowfellPreferenceController.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QWidget;

// The base of the panes: updates the controls each time the view is shown.
class QSPreferencesPaneController : public QObject {
    Q_OBJECT
public:
    explicit QSPreferencesPaneController(QWidget* view);
    virtual void updateUI() = 0;
    QWidget* view() const { return view_; }
    QWidget* window() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* view_;
};

class GeneralPreferencesPaneController : public QSPreferencesPaneController {
    Q_OBJECT
public:
    static constexpr const char* kFontSizeKey = "filesListFontSize";
    static constexpr const char* kAlternatingRowsKey = "useAlternatingRowColorsInFilesLists";
    static constexpr int kMinimumFontSize = 9;
    static constexpr int kMaximumFontSize = 16;
    // Items of the download-folder pop-up.
    static constexpr int kChosenFolderItem = 0;
    static constexpr int kSystemDownloadsItem = 2;
    static constexpr int kOtherFolderItem = 3;

    static OrrowfellPreferencePane pane();
    explicit GeneralPreferencesPaneController(QWidget* view);
    void updateUI() override;

    Q_INVOKABLE void useDefaultDownloadLocation(QObject* sender = nullptr);
    Q_INVOKABLE void showDownloadDestinationSheet(QObject* sender = nullptr);

private:
    QPointer<QCheckBox> cbShowInvisibleFiles_, cbUseAlternatingRowColors_, cbStartWithLastUsedInfo_;
    QPointer<QComboBox> popFontSize_, popDownloadDestination_, popMaxSimultaneousTransfers_;
    bool updating_ = false;
};

class WarningsPreferencesPaneController : public QSPreferencesPaneController {
    Q_OBJECT
public:
    static OrrowfellPreferencePane pane();
    explicit WarningsPreferencesPaneController(QWidget* view);
    void updateUI() override;
};

class SecurityPreferencesPaneController : public QSPreferencesPaneController {
    Q_OBJECT
public:
    static constexpr const char* kKeyFilePathKey = "pathToSSHKeyFile";
    static constexpr const char* kPassphraseService = "com.orrowfell.tamo.sshkeydecryption";

    static OrrowfellPreferencePane pane();
    explicit SecurityPreferencesPaneController(QWidget* view);
    void updateUI() override;
    void willBecomeCurrentPreferenceClient();

    const std::string& keyFilePath() const { return keyFilePath_; }
    void setKeyFilePath(std::string path);
    Q_INVOKABLE void selectKeyFile(QObject* sender = nullptr);
    Q_INVOKABLE void importToKeychain(QObject* sender = nullptr);
    Q_INVOKABLE void passphraseEntrySheetDidEnd(QObject* sheet);
    // The import's last step, with the passphrase the sheet gave.
    void importPassphrase(const std::string& passphrase);

private:
    QPointer<QLineEdit> txtKeyFile_;
    std::string keyFilePath_;
};
