/*
 * Keeps nibs in a map by name, filled with the kit's forms when shared() is first called.
 */
#include "interface-kit/QSNibTable.h"

QSNibTable& QSNibTable::shared() {
    static QSNibTable* table = [] {
        // Never deleted, so the table stays usable while other statics are destroyed at exit.
        auto* t = new QSNibTable;
        qsRegisterInterfaceKitNibs(*t);
        return t;
    }();
    return *table;
}

void QSNibTable::registerNib(const std::string& name, QSNib::Builder builder) {
    // Replacing a nib leaves the old one alive for those still holding its pointer.
    nibs_[name] = std::make_shared<const QSNib>(name, std::move(builder));
}

void QSNibTable::unregisterNib(const std::string& name) { nibs_.erase(name); }

std::shared_ptr<const QSNib> QSNibTable::nibNamed(const std::string& name) const {
    auto it = nibs_.find(name);
    return it == nibs_.end() ? nullptr : it->second;
}

std::vector<std::string> QSNibTable::names() const {
    std::vector<std::string> out;
    for (const auto& [name, nib] : nibs_) out.push_back(name);
    return out;
}

std::string qsNibNameForClassName(const std::string& className) {
    static constexpr std::string_view suffix = "Controller";
    // "QSSheetController" gives "QSSheet"; "Controller" alone gives an empty name.
    if (className.size() >= suffix.size() && className.ends_with(suffix))
        return className.substr(0, className.size() - suffix.size());
    return className;
}
