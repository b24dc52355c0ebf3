// The file browser's interface files (forms in browser/forms): the files
// view and window, the Get Info panel and its window, each registered once
// under its nib name in the kit's nib table.
//
// Main thread only.
#pragma once

#include <string>

class QWidget;
class QSNibTable;

// Registers the browser's nibs (done on first use by taInstantiateBrowserNib).
void taRegisterBrowserNibs(QSNibTable& table);
// A new top-level widget of the nib; raises when the nib is unknown.
QWidget* taInstantiateBrowserNib(const std::string& name);
