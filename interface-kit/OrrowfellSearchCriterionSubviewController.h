// The criterion editors: one per value type of a search property. An
// editor shows the controls for its type and builds one comparison
// predicate per attribute of the property. What the user typed or chose is
// its user entry, a dictionary of the editor's entry keys that the search
// view saves and restores; an empty control is a key left out.
//
// The predicates are pure functions of the editor's values (the entry keys
// and the few control states that are not saved, such as the picked date),
// so they can be checked without widgets. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/PlistValue.h"
#include "foundation/QSDateAdditions.h"
#include "interface-kit/OrrowfellSearchConfiguration.h"
#include "interface-kit/QSViewController.h"
#include "platform-services/search/TAPredicate.h"

class QButtonGroup;
class QComboBox;
class QDateEdit;
class QLineEdit;

// What a predicate depends on besides the editor's values.
struct OrrowfellCriterionContext {
    // The configuration's flag: key path on the left of IN.
    bool spotlightCompatible = true;
    // The property's choices (multiple choice).
    const std::vector<OrrowfellNamedValue>* choices = nullptr;
    // Now, for "today" and the ranges around it.
    QSDate now{};
};

class OrrowfellSearchCriterionSubviewController : public QSViewController {
    Q_OBJECT
public:
    // The key path the user entry probes: no predicate for it, no entry.
    static constexpr const char* kProbeKeyPath = "user.entry.must.be.nil.if.predicate.is.nil";

    // The editor for the property's type; the plain base editor (which
    // gives no predicate) when the type has no editor, after logging why.
    static std::unique_ptr<OrrowfellSearchCriterionSubviewController> subviewControllerForMetadataProperty(
        const OrrowfellSearchProperty* property);
    // The editor class of a type name, or empty.
    static std::string editorClassNameForType(const std::string& type);

    ~OrrowfellSearchCriterionSubviewController() override;

    const OrrowfellSearchProperty& searchProperty() const { return searchProperty_; }
    virtual void setSearchProperty(const OrrowfellSearchProperty& property) { searchProperty_ = property; }

    virtual PlistDictionary defaultUserEntryDictionary() const;
    // The editor's values: the entry keys and the unsaved control states.
    virtual PlistDictionary values() const { return {}; }
    // The keys of values() that are not part of the user entry.
    virtual std::vector<std::string> unsavedValueKeys() const { return {}; }
    // Sets one value; nothing clears the control.
    virtual void setValueForKey(const std::string& /*key*/, const std::optional<PlistValue>& /*value*/) {}
    virtual TAPredicate::Ptr predicateGivenKeyPath(const std::string& keyPath) const;

    std::optional<PlistDictionary> userEntry() const;
    void setUserEntry(const std::optional<PlistDictionary>& entry);

    // The clock every editor reads "now" from; tests replace it.
    static std::function<QSDate()>& clock();
    OrrowfellCriterionContext context() const;

    void willLoadNibs() override;
    void awakeFromNib() override;

    OrrowfellSearchCriterionSubviewController() = default;

private:
    OrrowfellSearchProperty searchProperty_;
};

// The editors of a value type: the predicate is Editor::predicateForValues
// of the editor's current values.
template <typename Editor>
class OrrowfellCriterionEditor : public OrrowfellSearchCriterionSubviewController {
public:
    TAPredicate::Ptr predicateGivenKeyPath(const std::string& keyPath) const override {
        return Editor::predicateForValues(values(), keyPath, context());
    }
};

// A free-text criterion: the attribute contains the text.
class OrrowfellSearchCriterionTextSubviewController
    : public OrrowfellCriterionEditor<OrrowfellSearchCriterionTextSubviewController> {
    Q_OBJECT
public:
    static TAPredicate::Ptr predicateForValues(const PlistDictionary& values, const std::string& keyPath,
                                               const OrrowfellCriterionContext& context);
    PlistDictionary defaultUserEntryDictionary() const override;
    PlistDictionary values() const override;
    void setValueForKey(const std::string& key, const std::optional<PlistValue>& value) override;
    void awakeFromNib() override;

private:
    QComboBox* comboBox_ = nullptr;
};

// Text with a choice of contains (100), begins with (101), ends with (102), is (103).
class OrrowfellSearchCriterionTextWithOptionsSubviewController
    : public OrrowfellCriterionEditor<OrrowfellSearchCriterionTextWithOptionsSubviewController> {
    Q_OBJECT
public:
    static TAPredicate::Ptr predicateForValues(const PlistDictionary& values, const std::string& keyPath,
                                               const OrrowfellCriterionContext& context);
    PlistDictionary defaultUserEntryDictionary() const override;
    PlistDictionary values() const override;
    void setValueForKey(const std::string& key, const std::optional<PlistValue>& value) override;
    void awakeFromNib() override;

private:
    QComboBox* secondaryPopup_ = nullptr;
    QLineEdit* textInputField_ = nullptr;
};

// One of the property's choices; the attribute equals its stored value.
class OrrowfellSearchCriterionMultipleChoiceSubviewController
    : public OrrowfellCriterionEditor<OrrowfellSearchCriterionMultipleChoiceSubviewController> {
    Q_OBJECT
public:
    static TAPredicate::Ptr predicateForValues(const PlistDictionary& values, const std::string& keyPath,
                                               const OrrowfellCriterionContext& context);
    OrrowfellSearchCriterionMultipleChoiceSubviewController();
    void setSearchProperty(const OrrowfellSearchProperty& property) override;
    PlistDictionary defaultUserEntryDictionary() const override;
    PlistDictionary values() const override;
    void setValueForKey(const std::string& key, const std::optional<PlistValue>& value) override;
    void awakeFromNib() override;

private:
    void fillChoices();
    QComboBox* secondaryPopup_ = nullptr;
};

// A number: less than (pop-up tag 1) or greater than (any other tag).
class OrrowfellSearchCriterionNumberSubviewController
    : public OrrowfellCriterionEditor<OrrowfellSearchCriterionNumberSubviewController> {
    Q_OBJECT
public:
    static constexpr const char* kComparisonTagKey = "comparisonTag";  // not saved
    static TAPredicate::Ptr predicateForValues(const PlistDictionary& values, const std::string& keyPath,
                                               const OrrowfellCriterionContext& context);
    std::vector<std::string> unsavedValueKeys() const override { return {kComparisonTagKey}; }
    PlistDictionary defaultUserEntryDictionary() const override;
    PlistDictionary values() const override;
    void setValueForKey(const std::string& key, const std::optional<PlistValue>& value) override;
    void awakeFromNib() override;

private:
    QComboBox* secondaryPopup_ = nullptr;
    QLineEdit* numberField_ = nullptr;
};

// A size: a whole multiple of a unit; less than (1) or greater than (2).
class OrrowfellSearchCriterionSizeSubviewController
    : public OrrowfellCriterionEditor<OrrowfellSearchCriterionSizeSubviewController> {
    Q_OBJECT
public:
    static TAPredicate::Ptr predicateForValues(const PlistDictionary& values, const std::string& keyPath,
                                               const OrrowfellCriterionContext& context);
    PlistDictionary defaultUserEntryDictionary() const override;
    PlistDictionary values() const override;
    void setValueForKey(const std::string& key, const std::optional<PlistValue>& value) override;
    void awakeFromNib() override;

private:
    QComboBox* qualifierPopup_ = nullptr;
    QLineEdit* unitQuantityField_ = nullptr;
    QComboBox* unitTypePopup_ = nullptr;
};

// A date: within the last or next N units, one of the predefined ranges
// around today, or on, before or after a picked day. Days are the local
// calendar's, so the ranges hold across daylight-saving changes.
class OrrowfellSearchCriterionDateSubviewController
    : public OrrowfellCriterionEditor<OrrowfellSearchCriterionDateSubviewController> {
    Q_OBJECT
public:
    static constexpr const char* kCompareDateKey = "compareDate";  // not saved
    static TAPredicate::Ptr predicateForValues(const PlistDictionary& values, const std::string& keyPath,
                                               const OrrowfellCriterionContext& context);
    // The local midnight that starts the day `days` days after the one
    // holding `date` (negative: before).
    static QSDate localDayStart(QSDate date, long long days = 0);
    std::vector<std::string> unsavedValueKeys() const override { return {kCompareDateKey}; }

    PlistDictionary defaultUserEntryDictionary() const override;
    PlistDictionary values() const override;
    void setValueForKey(const std::string& key, const std::optional<PlistValue>& value) override;
    void awakeFromNib() override;

    int searchType() const { return searchType_; }
    // Shows the controls the search type needs.
    void setSearchType(int searchType);

private:
    void secondaryPopupChanged(int index);

    QComboBox* secondaryPopup_ = nullptr;
    QDateEdit* datePicker_ = nullptr;
    QLineEdit* quantityField_ = nullptr;
    QComboBox* timeUnitPopup_ = nullptr;
    int searchType_ = 0;
    int predefinedSearch_ = 0;
};

// A duration in minutes and seconds; less than (1) or greater than (2).
class OrrowfellSearchCriterionDurationSubviewController
    : public OrrowfellCriterionEditor<OrrowfellSearchCriterionDurationSubviewController> {
    Q_OBJECT
public:
    static TAPredicate::Ptr predicateForValues(const PlistDictionary& values, const std::string& keyPath,
                                               const OrrowfellCriterionContext& context);
    PlistDictionary defaultUserEntryDictionary() const override;
    PlistDictionary values() const override;
    void setValueForKey(const std::string& key, const std::optional<PlistValue>& value) override;
    void awakeFromNib() override;

private:
    QLineEdit* minutesField_ = nullptr;
    QLineEdit* secondsField_ = nullptr;
    QComboBox* secondaryPopup_ = nullptr;
};

// A Finder label (0 to 7); -1 is none chosen.
class OrrowfellSearchCriterionLabelSubviewController
    : public OrrowfellCriterionEditor<OrrowfellSearchCriterionLabelSubviewController> {
    Q_OBJECT
public:
    static TAPredicate::Ptr predicateForValues(const PlistDictionary& values, const std::string& keyPath,
                                               const OrrowfellCriterionContext& context);
    PlistDictionary defaultUserEntryDictionary() const override;
    PlistDictionary values() const override;
    void setValueForKey(const std::string& key, const std::optional<PlistValue>& value) override;
    void awakeFromNib() override;

private:
    QButtonGroup* mtxLabel_ = nullptr;
};

// The themed pop-up of the criterion rows and the scope: 20 pixels high,
// keeping its place, width, items and connections.
void qsConvertTo20PixelSpotlightThemedPopup(QComboBox* popup);
