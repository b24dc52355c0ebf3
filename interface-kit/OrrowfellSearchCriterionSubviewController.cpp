/*
 * Builds the small editors that each hold one search criterion, and turns what their controls show
 * into a search predicate. A property's type picks the editor through two name tables, and the
 * plain base editor stands in when that fails. A plist dictionary mirrors the controls: values()
 * reads them, setValueForKey() writes one, and the base class saves and restores entries on top of
 * these two. predicateForValues() works from its arguments alone and returns null for an
 * incomplete or unusable entry. Each subclass's awakeFromNib() must find its controls before it
 * resets them, because the setters skip controls that are not there.
 */
#include "interface-kit/OrrowfellSearchCriterionSubviewController.h"

#include <cmath>
#include <ctime>
#include <limits>
#include <map>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QLocale>
#include <QTimeZone>

#include "foundation/VarendalLogger.h"

namespace {

using Ptr = TAPredicate::Ptr;

// Gives nothing for an absent key, so callers can tell a key that was left out from one that holds
// an empty or zero value.
std::optional<PlistValue> valueIn(const PlistDictionary& values, const char* key) {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

// An integer entry; reals count only when whole.
std::optional<std::int64_t> intIn(const PlistDictionary& values, const char* key) {
    auto v = valueIn(values, key);
    if (!v) return std::nullopt;
    if (auto i = v->integerValue()) return i;
    // The finite test and the bound of 9.0e18, just under the 64-bit limit of about 9.22e18, keep
    // the cast below within range. So 3.0 gives 3, while 2.5 and infinity give nothing.
    if (auto d = v->realValue(); d && std::isfinite(*d) && *d == std::floor(*d) && std::fabs(*d) < 9.0e18)
        return static_cast<std::int64_t>(*d);
    return std::nullopt;
}

// A multiple the user typed: whole and not negative, or nothing.
std::optional<std::int64_t> wholeMultipleIn(const PlistDictionary& values, const char* key) {
    auto v = valueIn(values, key);
    // Anything that is not a number is refused before intIn() looks at it. Zero passes, so a
    // multiple of 0 still builds a predicate; 2.5 and -1 do not.
    if (!v || !v->isNumber()) return std::nullopt;
    auto i = intIn(values, key);
    if (!i || *i < 0) return std::nullopt;
    return i;
}

// The first kind that fits wins, so the order of these tests matters. A value of no listed kind,
// such as an array, becomes monostate, which the multiple choice editor reads as having nothing to
// search for.
TAPredicateValue predicateValueOf(const PlistValue& v) {
    if (auto s = v.asString()) return *s;
    if (auto i = v.integerValue()) return *i;
    if (v.isReal()) return *v.realValue();
    if (auto b = v.booleanValue()) return *b;
    if (auto d = v.asDate()) return TAPredicateDate{d->secondsSince2001};
    return std::monostate{};
}

// Builds "key path, operator, constant", with the key path on the left. The text editors build
// their other form by hand because there the constant comes first.
Ptr compare(const std::string& keyPath, TAPredicateOperator op, TAPredicateValue value, unsigned options = 0) {
    return TAPredicate::comparisonPredicate(TAExpression::expressionForKeyPath(keyPath), op,
                                            TAExpression::expressionForConstantValue(std::move(value)), options);
}

// Text comparisons ignore both case and accents, so "resume" also matches "Résumé".
constexpr unsigned kCD = TAPredicateCaseInsensitive | TAPredicateDiacriticInsensitive;

// Moves a time counted from 1970 to the base that TAPredicateDate uses, the same one
// predicateValueOf() fills from secondsSince2001. Fractions of a second are kept.
TAPredicateDate predicateDate(QSDate d) {
    double seconds = std::chrono::duration<double>(d.time_since_epoch()).count();
    return TAPredicateDate{seconds - kTAPredicateReferenceDateOffset};
}

// Joins two comparisons with "and". Both ends are included, so an item stamped exactly at the end
// moment matches too.
Ptr dateRange(const std::string& keyPath, QSDate start, QSDate end) {
    VLOG_DEBUG("date criterion from %.0f to %.0f", predicateDate(start).secondsSinceReferenceDate,
               predicateDate(end).secondsSinceReferenceDate);
    return TAPredicate::andPredicateWithSubpredicates(
        {compare(keyPath, TAPredicateOperator::GreaterThanOrEqualTo, predicateDate(start)),
         compare(keyPath, TAPredicateOperator::LessThanOrEqualTo, predicateDate(end))});
}

// Combo boxes carry their items' tags as user data.
int selectedTag(const QComboBox* popup, int fallback = 0) {
    // The fallback also covers a pop-up that is not loaded yet, which lets values() report the
    // default tags before the controls exist.
    if (!popup || popup->currentIndex() < 0) return fallback;
    bool ok = false;
    int tag = popup->currentData().toInt(&ok);
    return ok ? tag : fallback;
}

void selectTag(QComboBox* popup, int tag) {
    if (!popup) return;
    // A tag that no item carries leaves the current selection alone, so a restored entry with an
    // unknown tag does not empty the pop-up.
    int index = popup->findData(tag);
    if (index >= 0) popup->setCurrentIndex(index);
}

// The number in a field, as typed in the user's locale or plainly; nothing
// for an empty field or one that holds no number.
std::optional<PlistValue> fieldNumber(const QLineEdit* field) {
    if (!field) return std::nullopt;
    QString text = field->text().trimmed();
    if (text.isEmpty()) return std::nullopt;
    bool ok = false;
    // The user's locale is tried first, so "1,5" typed under a German locale reads as 1.5. The
    // plain C format is only a second chance for text the locale rejects.
    double d = QLocale().toDouble(text, &ok);
    if (!ok) d = QLocale::c().toDouble(text, &ok);
    if (!ok || !std::isfinite(d)) return std::nullopt;
    // Whole numbers are stored as integers, however they were typed: "2.0" becomes the integer 2,
    // while 1.5 stays a real. The bound keeps the cast within 64 bits.
    if (d == std::floor(d) && std::fabs(d) < 9.0e18) return PlistValue(static_cast<std::int64_t>(d));
    return PlistValue(d);
}

void setFieldNumber(QLineEdit* field, const std::optional<PlistValue>& value) {
    if (!field) return;
    // A missing value or one that is not a number clears the field, which fieldNumber() then reads
    // back as nothing.
    if (!value || !value->isNumber()) {
        field->clear();
    } else if (auto i = value->integerValue()) {
        field->setText(QString::number(*i));
    } else {
        // Written in the user's locale because fieldNumber() tries that locale first when it reads
        // the text back. Fifteen significant digits are kept; finer detail is rounded away.
        field->setText(QLocale().toString(*value->realValue(), 'g', 15));
    }
}

using EditorMaker = std::function<std::unique_ptr<OrrowfellSearchCriterionSubviewController>()>;

// Makes a factory for one editor class that returns it as the base type, so that a single map can
// hold the factories for all of them.
template <typename T>
EditorMaker maker() {
    return [] { return std::unique_ptr<OrrowfellSearchCriterionSubviewController>(QSViewController::controller<T>()); };
}

// The editor classes by name.
const std::map<std::string, EditorMaker>& editorClasses() {
    // Built on the first call and kept from then on, so no map has to be constructed at program
    // start. The names must match the ones editorClassNameForType() returns, since the lookup is
    // by exact string.
    static const std::map<std::string, EditorMaker> classes = {
        {"OrrowfellSearchCriterionTextSubviewController", maker<OrrowfellSearchCriterionTextSubviewController>()},
        {"OrrowfellSearchCriterionTextWithOptionsSubviewController",
         maker<OrrowfellSearchCriterionTextWithOptionsSubviewController>()},
        {"OrrowfellSearchCriterionMultipleChoiceSubviewController",
         maker<OrrowfellSearchCriterionMultipleChoiceSubviewController>()},
        {"OrrowfellSearchCriterionNumberSubviewController", maker<OrrowfellSearchCriterionNumberSubviewController>()},
        {"OrrowfellSearchCriterionDateSubviewController", maker<OrrowfellSearchCriterionDateSubviewController>()},
        {"OrrowfellSearchCriterionDurationSubviewController",
         maker<OrrowfellSearchCriterionDurationSubviewController>()},
        {"OrrowfellSearchCriterionLabelSubviewController", maker<OrrowfellSearchCriterionLabelSubviewController>()},
        {"OrrowfellSearchCriterionSizeSubviewController", maker<OrrowfellSearchCriterionSizeSubviewController>()},
    };
    return classes;
}

}  // namespace

// The base editor.

std::string OrrowfellSearchCriterionSubviewController::editorClassNameForType(const std::string& type) {
    // Integer and number properties share one editor, as it takes whole and fractional input
    // alike. An unknown type gives an empty string, which the factory below reports as a failure.
    static const std::map<std::string, std::string> types = {
        {"OrrowfellSearchPropertyTypeText", "OrrowfellSearchCriterionTextSubviewController"},
        {"OrrowfellSearchPropertyTypeTextWithOptions", "OrrowfellSearchCriterionTextWithOptionsSubviewController"},
        {"OrrowfellSearchPropertyTypeMultipleChoice", "OrrowfellSearchCriterionMultipleChoiceSubviewController"},
        {"OrrowfellSearchPropertyTypeInteger", "OrrowfellSearchCriterionNumberSubviewController"},
        {"OrrowfellSearchPropertyTypeNumber", "OrrowfellSearchCriterionNumberSubviewController"},
        {"OrrowfellSearchPropertyTypeDate", "OrrowfellSearchCriterionDateSubviewController"},
        {"OrrowfellSearchPropertyTypeDuration", "OrrowfellSearchCriterionDurationSubviewController"},
        {"OrrowfellSearchPropertyTypeRating", "OrrowfellSearchCriterionRatingSubviewController"},
        {"OrrowfellSearchPropertyTypeFinderLabel", "OrrowfellSearchCriterionLabelSubviewController"},
        {"OrrowfellSearchPropertyTypeSize", "OrrowfellSearchCriterionSizeSubviewController"},
    };
    auto it = types.find(type);
    return it == types.end() ? std::string() : it->second;
}

std::unique_ptr<OrrowfellSearchCriterionSubviewController>
OrrowfellSearchCriterionSubviewController::subviewControllerForMetadataProperty(const OrrowfellSearchProperty* property) {
    // The chain stops at the first step that fails and records why; only its last branch returns
    // the finished editor. Each condition relies on the earlier ones, so the null test on the
    // property has to stay first.
    const char* failure = nullptr;
    std::unique_ptr<OrrowfellSearchCriterionSubviewController> editor;
    if (!property) {
        failure = "property does not exist";
    } else if (property->type.empty()) {
        failure = "unable to determine property type";
    } else if (std::string className = editorClassNameForType(property->type); className.empty()) {
        failure = "unknown property type";
    } else if (auto it = editorClasses().find(className); it == editorClasses().end()) {
        failure = "cannot find class";
    } else if (!(editor = it->second())) {
        failure = "Could not make subcontroller";
    } else {
        editor->setSearchProperty(*property);
        return editor;
    }
    VLOG_DEBUG("Warning: could not initialize instance for view controller for %@ : %@",
               property ? property->description() : std::string("(null)"), std::string(failure));
    // A failure still yields an editor, so the caller has something to show. The base editor's
    // predicateGivenKeyPath() returns null, so this criterion adds nothing to the search.
    editor = QSViewController::controller<OrrowfellSearchCriterionSubviewController>();
    if (editor && property) editor->setSearchProperty(*property);
    return editor;
}

OrrowfellSearchCriterionSubviewController::~OrrowfellSearchCriterionSubviewController() {
    // By now any subclass part has been destroyed, so description() cannot reach a subclass's
    // override.
    VLOG_DEBUG("deallocating  %@", description());
}

PlistDictionary OrrowfellSearchCriterionSubviewController::defaultUserEntryDictionary() const {
    VLOG_DEBUG("Warning: it is an error to not override -defaultUserEntryDictionary. It will be ignored now, but may "
               "throw an exception in the future.");
    // With empty defaults, setUserEntry() has no default keys to add and only touches those that
    // values() or the given entry supply.
    return {};
}

TAPredicate::Ptr OrrowfellSearchCriterionSubviewController::predicateGivenKeyPath(const std::string& keyPath) const {
    VLOG_DEBUG("OrrowfellSearch: Application attempted to use criterion subcontroller (%@) which does not implement "
               "-predicateGivenKeyPath. (%@) This is an error, and such classes will have no effect on the search. ",
               description(), keyPath);
    return nullptr;
}

// Gives the entry to be saved, or nothing when there is no reason to save one. The key path used
// here is just a probe: what counts is whether the controls as they stand make any predicate at
// all.
std::optional<PlistDictionary> OrrowfellSearchCriterionSubviewController::userEntry() const {
    if (!predicateGivenKeyPath(kProbeKeyPath)) return std::nullopt;
    PlistDictionary entry = values();
    for (const auto& key : unsavedValueKeys()) entry.erase(key);
    // An entry equal to the defaults need not be kept, because setUserEntry() without an entry
    // puts those same defaults back. The unsaved keys must be erased first, or they would spoil
    // this comparison.
    if (entry == defaultUserEntryDictionary()) return std::nullopt;
    return entry;
}

// Restores the controls from a saved entry, or from the defaults when there is none. The defaults
// replace a missing entry as a whole; they do not fill gaps in one that is given.
void OrrowfellSearchCriterionSubviewController::setUserEntry(const std::optional<PlistDictionary>& entry) {
    PlistDictionary defaults = defaultUserEntryDictionary();
    const PlistDictionary& given = entry ? *entry : defaults;
    // Every entry key is set, so a key the entry leaves out clears its control.
    PlistDictionary keys = values();
    for (const auto& key : unsavedValueKeys()) keys.erase(key);
    // insert() keeps what is already there, which is fine because only the keys of this dictionary
    // are used. The values come from the given entry in the loop below.
    keys.insert(defaults.begin(), defaults.end());
    keys.insert(given.begin(), given.end());
    for (const auto& [key, unused] : keys) {
        auto it = given.find(key);
        // A key missing from the entry is passed on as nothing, even if it has a default, and the
        // setter decides what that means. A date entry without "durationMultiple" gets an empty
        // quantity field, not the default 1.
        setValueForKey(key, it == given.end() ? std::nullopt : std::optional<PlistValue>(it->second));
    }
}

// One clock shared by all editors and handed out by reference, so assigning a new function changes
// the time that every later context() sees.
std::function<QSDate()>& OrrowfellSearchCriterionSubviewController::clock() {
    static std::function<QSDate()> now = [] { return std::chrono::system_clock::now(); };
    return now;
}

OrrowfellCriterionContext OrrowfellSearchCriterionSubviewController::context() const {
    OrrowfellCriterionContext c;
    c.spotlightCompatible = OrrowfellSearchConfiguration::sharedConfiguration().shouldUseSpotlightCompatiblePredicates();
    // The context only points at this editor's choices, so it must not outlive the editor or be
    // kept across a change of property.
    c.choices = &searchProperty_.choices;
    c.now = clock()();
    return c;
}

// Setters whose controls are not loaded skip them, so at this stage the call matters for plain
// members such as the date editor's search type. Each subclass resets again once its controls are
// found.
void OrrowfellSearchCriterionSubviewController::willLoadNibs() { setUserEntry(defaultUserEntryDictionary()); }

void OrrowfellSearchCriterionSubviewController::awakeFromNib() {
    QSViewController::awakeFromNib();
    if (!view()) return;
    // Only combo boxes directly inside the view are converted; those nested in a container keep
    // their look.
    for (auto* popup : view()->findChildren<QComboBox*>(QString(), Qt::FindDirectChildrenOnly))
        qsConvertTo20PixelSpotlightThemedPopup(popup);
}

void qsConvertTo20PixelSpotlightThemedPopup(QComboBox* popup) {
    if (!popup) return;
    QRect g = popup->geometry();
    // The fixed height stops a later layout pass from resizing the pop-up. The geometry saved
    // beforehand keeps its position and width.
    popup->setFixedHeight(20);
    popup->setGeometry(g.x(), g.y(), g.width(), 20);
    popup->setProperty("qsSpotlightThemed", true);
}

// Text.

PlistDictionary OrrowfellSearchCriterionTextSubviewController::defaultUserEntryDictionary() const { return {}; }

PlistDictionary OrrowfellSearchCriterionTextSubviewController::values() const {
    PlistDictionary v;
    // Empty text leaves the key out altogether, so an untouched field matches the empty default
    // dictionary.
    if (comboBox_ && !comboBox_->currentText().isEmpty()) v["searchString"] = comboBox_->currentText().toStdString();
    return v;
}

void OrrowfellSearchCriterionTextSubviewController::setValueForKey(const std::string& key,
                                                                   const std::optional<PlistValue>& value) {
    if (key == "searchString" && comboBox_)
        comboBox_->setEditText(value && value->asString() ? QString::fromStdString(*value->asString()) : QString());
}

void OrrowfellSearchCriterionTextSubviewController::awakeFromNib() {
    OrrowfellSearchCriterionSubviewController::awakeFromNib();
    comboBox_ = outlet<QComboBox>("comboBox");
    setUserEntry(std::nullopt);
}

TAPredicate::Ptr OrrowfellSearchCriterionTextSubviewController::predicateForValues(
    const PlistDictionary& values, const std::string& keyPath, const OrrowfellCriterionContext& context) {
    auto text = valueIn(values, "searchString");
    // No text means no criterion, rather than one that matches everything or nothing.
    if (!text || !text->asString() || text->asString()->empty()) return nullptr;
    // The two forms differ in operand order: for Spotlight the key path is on the left of In and
    // the text on the right, otherwise the text is on the left.
    if (context.spotlightCompatible) return compare(keyPath, TAPredicateOperator::In, *text->asString(), kCD);
    return TAPredicate::comparisonPredicate(TAExpression::expressionForConstantValue(*text->asString()),
                                            TAPredicateOperator::In, TAExpression::expressionForKeyPath(keyPath), kCD);
}

// Text with options.

PlistDictionary OrrowfellSearchCriterionTextWithOptionsSubviewController::defaultUserEntryDictionary() const {
    return {{"searchType", 100}};
}

PlistDictionary OrrowfellSearchCriterionTextWithOptionsSubviewController::values() const {
    // The tag is always reported, with 100 standing in when nothing is selected, so the untouched
    // editor yields exactly its default dictionary.
    PlistDictionary v{{"searchType", selectedTag(secondaryPopup_, 100)}};
    if (textInputField_ && !textInputField_->text().isEmpty())
        v["searchString"] = textInputField_->text().toStdString();
    return v;
}

void OrrowfellSearchCriterionTextWithOptionsSubviewController::setValueForKey(const std::string& key,
                                                                              const std::optional<PlistValue>& value) {
    if (key == "searchString" && textInputField_)
        textInputField_->setText(value && value->asString() ? QString::fromStdString(*value->asString()) : QString());
    if (key == "searchType") selectTag(secondaryPopup_, value ? int(value->longLongValue()) : 100);
}

void OrrowfellSearchCriterionTextWithOptionsSubviewController::awakeFromNib() {
    OrrowfellSearchCriterionSubviewController::awakeFromNib();
    secondaryPopup_ = outlet<QComboBox>("secondaryPopup");
    textInputField_ = outlet<QLineEdit>("textInputField");
    setUserEntry(std::nullopt);
}

TAPredicate::Ptr OrrowfellSearchCriterionTextWithOptionsSubviewController::predicateForValues(
    const PlistDictionary& values, const std::string& keyPath, const OrrowfellCriterionContext& context) {
    auto text = valueIn(values, "searchString");
    if (!text || !text->asString() || text->asString()->empty()) return nullptr;
    const std::string& s = *text->asString();
    // Tags 101 to 103 choose begins with, ends with and equals. Everything else, including 100 and
    // a missing or unknown tag, falls through to the In comparison below.
    switch (intIn(values, "searchType").value_or(100)) {
    case 101: return compare(keyPath, TAPredicateOperator::BeginsWith, s, kCD);
    case 102: return compare(keyPath, TAPredicateOperator::EndsWith, s, kCD);
    case 103: return compare(keyPath, TAPredicateOperator::EqualTo, s, kCD);
    default: break;
    }
    if (context.spotlightCompatible) return compare(keyPath, TAPredicateOperator::In, s, kCD);
    return TAPredicate::comparisonPredicate(TAExpression::expressionForConstantValue(s), TAPredicateOperator::In,
                                            TAExpression::expressionForKeyPath(keyPath), kCD);
}

// Multiple choice.

OrrowfellSearchCriterionMultipleChoiceSubviewController::OrrowfellSearchCriterionMultipleChoiceSubviewController() {
    // Stands in until the real property arrives, so the pop-up has items.
    OrrowfellSearchProperty placeholder;
    placeholder.choices = {OrrowfellNamedValue::valueWithName("foo", "foo"),
                           OrrowfellNamedValue::valueWithName("bar", "bar")};
    // This only stores the placeholder choices. The pop-up does not exist during construction;
    // awakeFromNib() fills it from whichever property is set by then.
    OrrowfellSearchCriterionSubviewController::setSearchProperty(placeholder);
}

void OrrowfellSearchCriterionMultipleChoiceSubviewController::setSearchProperty(const OrrowfellSearchProperty& p) {
    OrrowfellSearchCriterionSubviewController::setSearchProperty(p);
    // The pop-up copies the names, so it has to be refilled whenever the property changes.
    fillChoices();
}

void OrrowfellSearchCriterionMultipleChoiceSubviewController::fillChoices() {
    if (!secondaryPopup_) return;
    // Read before clear(), which drops the selection. The same position is chosen again if the new
    // list is long enough, otherwise the first item.
    int index = secondaryPopup_->currentIndex();
    secondaryPopup_->clear();
    // Items carry no tag here. A choice is known by its position, so the pop-up must keep the
    // order of the property's choices for predicateForValues() to pick the right value.
    for (const auto& choice : searchProperty().choices) secondaryPopup_->addItem(QString::fromStdString(choice.name));
    secondaryPopup_->setCurrentIndex(index >= 0 && index < secondaryPopup_->count() ? index : 0);
}

PlistDictionary OrrowfellSearchCriterionMultipleChoiceSubviewController::defaultUserEntryDictionary() const {
    return {{"choiceIndex", 0}};
}

PlistDictionary OrrowfellSearchCriterionMultipleChoiceSubviewController::values() const {
    // This can be -1 when nothing is selected, and predicateForValues() then gives no predicate.
    return {{"choiceIndex", secondaryPopup_ ? secondaryPopup_->currentIndex() : 0}};
}

void OrrowfellSearchCriterionMultipleChoiceSubviewController::setValueForKey(const std::string& key,
                                                                             const std::optional<PlistValue>& value) {
    if (key != "choiceIndex" || !secondaryPopup_) return;
    // A restored index beyond the choices selects nothing rather than a wrong choice.
    long long index = value ? value->longLongValue() : 0;
    secondaryPopup_->setCurrentIndex(index >= 0 && index < secondaryPopup_->count() ? int(index) : -1);
}

void OrrowfellSearchCriterionMultipleChoiceSubviewController::awakeFromNib() {
    OrrowfellSearchCriterionSubviewController::awakeFromNib();
    secondaryPopup_ = outlet<QComboBox>("secondaryPopup");
    fillChoices();
    setUserEntry(std::nullopt);
}

TAPredicate::Ptr OrrowfellSearchCriterionMultipleChoiceSubviewController::predicateForValues(
    const PlistDictionary& values, const std::string& keyPath, const OrrowfellCriterionContext& context) {
    auto index = intIn(values, "choiceIndex");
    // The index may come from a saved entry made when the property had other choices, so both
    // bounds are checked before it is used. With three choices, 0 to 2 pass and 3 gives no
    // predicate.
    if (!index || !context.choices || *index < 0 || std::size_t(*index) >= context.choices->size()) return nullptr;
    TAPredicateValue value = predicateValueOf((*context.choices)[std::size_t(*index)].value);
    if (std::holds_alternative<std::monostate>(value)) return nullptr;
    return compare(keyPath, TAPredicateOperator::EqualTo, std::move(value));
}

// Number.

PlistDictionary OrrowfellSearchCriterionNumberSubviewController::defaultUserEntryDictionary() const { return {}; }

PlistDictionary OrrowfellSearchCriterionNumberSubviewController::values() const {
    PlistDictionary v{{kComparisonTagKey, selectedTag(secondaryPopup_, 2)}};
    // A field that is empty or holds no number leaves the key out, and without it there is no
    // predicate.
    if (auto n = fieldNumber(numberField_)) v["number"] = *n;
    return v;
}

void OrrowfellSearchCriterionNumberSubviewController::setValueForKey(const std::string& key,
                                                                     const std::optional<PlistValue>& value) {
    if (key == "number") setFieldNumber(numberField_, value);
    // Unlike the other editors' tags, a missing comparison tag leaves the pop-up as it is instead
    // of choosing a default.
    if (key == kComparisonTagKey && value) selectTag(secondaryPopup_, int(value->longLongValue()));
}

void OrrowfellSearchCriterionNumberSubviewController::awakeFromNib() {
    OrrowfellSearchCriterionSubviewController::awakeFromNib();
    secondaryPopup_ = outlet<QComboBox>("secondaryPopup");
    numberField_ = outlet<QLineEdit>("numberField");
    setUserEntry(std::nullopt);
}

TAPredicate::Ptr OrrowfellSearchCriterionNumberSubviewController::predicateForValues(const PlistDictionary& values,
                                                                                     const std::string& keyPath,
                                                                                     const OrrowfellCriterionContext&) {
    auto number = valueIn(values, "number");
    if (!number || !number->isNumber()) return nullptr;
    // Tag 1 means less than; every other tag, or none, means greater than. The number itself may
    // be negative or fractional, unlike the multiples in the size and duration editors.
    auto op = intIn(values, kComparisonTagKey).value_or(2) == 1 ? TAPredicateOperator::LessThan
                                                                : TAPredicateOperator::GreaterThan;
    return compare(keyPath, op, predicateValueOf(*number));
}

// Size.

PlistDictionary OrrowfellSearchCriterionSizeSubviewController::defaultUserEntryDictionary() const {
    // Comparison 0 means no choice has been made, and predicateForValues() returns null for it.
    return {{"comparisonType", 0}, {"unitInBytes", 1024}};
}

PlistDictionary OrrowfellSearchCriterionSizeSubviewController::values() const {
    PlistDictionary v{{"comparisonType", selectedTag(qualifierPopup_, 0)},
                      {"unitInBytes", selectedTag(unitTypePopup_, 1024)}};
    if (auto n = fieldNumber(unitQuantityField_)) v["multiple"] = *n;
    return v;
}

void OrrowfellSearchCriterionSizeSubviewController::setValueForKey(const std::string& key,
                                                                   const std::optional<PlistValue>& value) {
    if (key == "multiple") setFieldNumber(unitQuantityField_, value);
    if (key == "comparisonType") selectTag(qualifierPopup_, value ? int(value->longLongValue()) : 0);
    if (key == "unitInBytes") selectTag(unitTypePopup_, value ? int(value->longLongValue()) : 1024);
}

void OrrowfellSearchCriterionSizeSubviewController::awakeFromNib() {
    OrrowfellSearchCriterionSubviewController::awakeFromNib();
    qualifierPopup_ = outlet<QComboBox>("qualifierPopup");
    unitQuantityField_ = outlet<QLineEdit>("unitQuantityField");
    unitTypePopup_ = outlet<QComboBox>("unitTypePopup");
    setUserEntry(std::nullopt);
}

TAPredicate::Ptr OrrowfellSearchCriterionSizeSubviewController::predicateForValues(const PlistDictionary& values,
                                                                                   const std::string& keyPath,
                                                                                   const OrrowfellCriterionContext&) {
    auto multiple = wholeMultipleIn(values, "multiple");
    auto unit = intIn(values, "unitInBytes");
    auto comparison = intIn(values, "comparisonType").value_or(0);
    // The unit must be positive, since it comes from the entry and multiplies the typed quantity.
    if (!multiple || comparison == 0 || !unit || *unit <= 0) return nullptr;
    std::int64_t bytes = 0;
    // The tag of the unit pop-up is its size in bytes, so 5 with unit 1024 compares against 5120.
    // A product too large for 64 bits gives no predicate instead of a wrapped number.
    if (__builtin_mul_overflow(*multiple, *unit, &bytes)) return nullptr;
    return compare(keyPath, comparison == 1 ? TAPredicateOperator::LessThan : TAPredicateOperator::GreaterThan, bytes,
                   kCD);
}

// Date.

QSDate OrrowfellSearchCriterionDateSubviewController::localDayStart(QSDate date, long long days) {
    // Finds local midnight of the given date, moved by a number of calendar days. Adding 86400
    // seconds per day would miss midnight when the clocks change in between.
    std::time_t t = std::chrono::system_clock::to_time_t(date);
    // to_time_t truncates toward zero; a date a fraction before a whole
    // second before 1970 belongs to the second below.
    if (std::chrono::system_clock::from_time_t(t) > date) --t;
    std::tm local{};
    localtime_r(&t, &local);
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    // The day may leave the month's range, because mktime() normalises it: 31 January plus one day
    // is day 32, which becomes 1 February. Negative counts work the same way.
    local.tm_mday += static_cast<int>(days);
    local.tm_isdst = -1;  // the calendar decides whether that midnight is in summer time
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

PlistDictionary OrrowfellSearchCriterionDateSubviewController::defaultUserEntryDictionary() const {
    return {{"searchType", 0},
            {"predefinedSearch", 0},
            {"selectedTagForSecondaryPopup", 0},
            {"durationType", 86400},
            {"durationMultiple", 1}};
}

PlistDictionary OrrowfellSearchCriterionDateSubviewController::values() const {
    PlistDictionary v{{"searchType", searchType_},
                      {"predefinedSearch", predefinedSearch_},
                      {"selectedTagForSecondaryPopup", selectedTag(secondaryPopup_, 0)},
                      {"durationType", selectedTag(timeUnitPopup_, 86400)}};
    if (auto n = fieldNumber(quantityField_)) v["durationMultiple"] = *n;
    if (datePicker_) {
        // Noon exists on days when a clock change skips midnight, so the stored moment stays on
        // the picked day. localDayStart() later cuts it back to the start of that day.
        QDateTime picked(datePicker_->date(), QTime(12, 0));
        v[kCompareDateKey] = PlistDate::fromMillisecondsSince1970(picked.toMSecsSinceEpoch());
    }
    return v;
}

void OrrowfellSearchCriterionDateSubviewController::setValueForKey(const std::string& key,
                                                                   const std::optional<PlistValue>& value) {
    int n = value ? int(value->longLongValue()) : 0;
    if (key == "searchType") setSearchType(n);
    if (key == "predefinedSearch") predefinedSearch_ = n;
    if (key == "durationType") selectTag(timeUnitPopup_, value ? n : 86400);
    if (key == "durationMultiple") setFieldNumber(quantityField_, value);
    if (key == "selectedTagForSecondaryPopup" && secondaryPopup_) {
        // Without the block, selecting the item would run secondaryPopupChanged(), which could
        // overwrite a search type or predefined search just restored from the entry.
        QSignalBlocker block(secondaryPopup_);
        selectTag(secondaryPopup_, n);
    }
    // A missing date leaves the picker alone, which keeps the current day that awakeFromNib() puts
    // there. The conversion uses the system time zone, as values() does, so the same day comes
    // back.
    if (key == kCompareDateKey && value && value->asDate() && datePicker_)
        datePicker_->setDate(
            QDateTime::fromMSecsSinceEpoch(value->asDate()->millisecondsSince1970(), QTimeZone::systemTimeZone())
                .date());
}

// Keeps the visible controls in step with the type: 2001 and 2002 need a quantity and a unit, 2004
// to 2006 need the date picker, and other types need neither.
void OrrowfellSearchCriterionDateSubviewController::setSearchType(int searchType) {
    searchType_ = searchType;
    bool relative = searchType == 2001 || searchType == 2002;
    bool picked = searchType >= 2004 && searchType <= 2006;
    if (quantityField_) quantityField_->setVisible(relative);
    if (timeUnitPopup_) timeUnitPopup_->setVisible(relative);
    if (datePicker_) datePicker_->setVisible(picked);
}

void OrrowfellSearchCriterionDateSubviewController::secondaryPopupChanged(int) {
    int tag = selectedTag(secondaryPopup_, 0);
    // One pop-up offers two kinds of item. Tags 1000 to 1006 are predefined periods that share
    // type 2003 and are remembered separately; any other tag is itself the search type. Choosing
    // 1003 stores 1003 as the period and 2003 as the type.
    if (tag >= 1000 && tag <= 1006) {
        predefinedSearch_ = tag;
        setSearchType(2003);
    } else {
        setSearchType(tag);
    }
}

void OrrowfellSearchCriterionDateSubviewController::awakeFromNib() {
    OrrowfellSearchCriterionSubviewController::awakeFromNib();
    secondaryPopup_ = outlet<QComboBox>("secondaryPopup");
    datePicker_ = outlet<QDateEdit>("datePicker");
    quantityField_ = outlet<QLineEdit>("quantityField");
    timeUnitPopup_ = outlet<QComboBox>("timeUnitPopup");
    if (datePicker_) datePicker_->setDate(QDate::currentDate());
    if (secondaryPopup_)
        connect(secondaryPopup_, &QComboBox::currentIndexChanged, this,
                &OrrowfellSearchCriterionDateSubviewController::secondaryPopupChanged);
    setUserEntry(std::nullopt);
}

TAPredicate::Ptr OrrowfellSearchCriterionDateSubviewController::predicateForValues(
    const PlistDictionary& values, const std::string& keyPath, const OrrowfellCriterionContext& context) {
    const QSDate now = context.now;
    // Both days come from the one time in the context, so they stay next to each other even if
    // midnight passes while the predicate is being built.
    const QSDate today = localDayStart(now), tomorrow = localDayStart(now, 1);
    auto searchType = intIn(values, "searchType").value_or(0);
    // Gives midnight at the start of the picked day, or of a day counted from it, and nothing when
    // the entry holds no date.
    auto pickedDay = [&](long long days) -> std::optional<QSDate> {
        auto d = valueIn(values, kCompareDateKey);
        if (!d || !d->asDate()) return std::nullopt;
        return localDayStart(d->asDate()->timePoint(), days);
    };
    switch (searchType) {
    case 0:
        return nullptr;
    case 2001:
    case 2002: {
        auto multiple = wholeMultipleIn(values, "durationMultiple");
        auto unit = intIn(values, "durationType");
        if (!multiple || !unit || *unit <= 0) return nullptr;
        std::int64_t seconds = 0;
        if (__builtin_mul_overflow(*multiple, *unit, &seconds)) return nullptr;
        // Whole days count on the calendar, so a span across a clock change
        // still starts and ends at midnight; a span beyond any calendar
        // reach gives nothing.
        constexpr std::int64_t kMaxDays = 3'000'000;  // some eight thousand years
        if (*unit % 86400 == 0) {
            std::int64_t days = seconds / 86400;
            if (days > kMaxDays) return nullptr;
            // For 2 units of 604800 seconds, the product 1209600 makes 14 days: the range runs
            // from midnight 14 days ago to the coming midnight, so today is included.
            if (searchType == 2001) return dateRange(keyPath, localDayStart(now, -days), tomorrow);
            // The forward range begins at the coming midnight, so today is not part of it. The
            // added 1 makes the end count from tomorrow: 3 days end at midnight 4 days after
            // today's.
            return dateRange(keyPath, tomorrow, localDayStart(now, 1 + days));
        }
        if (seconds / 86400 > kMaxDays) return nullptr;
        // Units that are not whole days are measured in plain seconds from midnight, not from the
        // current time. With 3 units of 3600, the backward range starts 10800 seconds before
        // today's midnight.
        auto span = std::chrono::seconds(seconds);
        if (searchType == 2001) return dateRange(keyPath, today - span, tomorrow);
        return dateRange(keyPath, tomorrow, tomorrow + span);
    }
    case 2003: {
        // Maps each predefined tag to how many days before today the range starts. Tag 1002 starts
        // at midnight 7 days ago, and tag 1000 covers today alone.
        static const std::map<std::int64_t, long long> daysBack = {
            {1000, 0}, {1001, 1}, {1002, 7}, {1003, 14}, {1004, 31}, {1005, 62}, {1006, 365}};
        auto predefined = intIn(values, "predefinedSearch").value_or(0);
        if (predefined == 0) return nullptr;
        auto it = daysBack.find(predefined);
        if (it == daysBack.end()) {
            // A restored entry can hold anything; it searches for nothing.
            VLOG_DEBUG("predefinedSearch == %d", static_cast<int>(predefined));
            return nullptr;
        }
        return dateRange(keyPath, localDayStart(now, -it->second), tomorrow);
    }
    case 2004: {
        auto start = pickedDay(0), end = pickedDay(1);
        // Testing the start is enough: both ends read the same date, so they are either both
        // present or both missing.
        if (!start) return nullptr;
        return dateRange(keyPath, *start, *end);
    }
    case 2005: {
        auto start = pickedDay(0);
        if (!start) return nullptr;
        // Type 2005 stops before the picked day begins and type 2006 starts at the following
        // midnight, so neither matches a time within the picked day.
        return compare(keyPath, TAPredicateOperator::LessThan, predicateDate(*start));
    }
    case 2006: {
        auto next = pickedDay(1);
        if (!next) return nullptr;
        return compare(keyPath, TAPredicateOperator::GreaterThanOrEqualTo, predicateDate(*next));
    }
    default:
        VLOG_DEBUG("Internal error constructing date predicate: Unknown search type. (%d)", static_cast<int>(searchType));
        return nullptr;
    }
}

// Duration.

PlistDictionary OrrowfellSearchCriterionDurationSubviewController::defaultUserEntryDictionary() const {
    return {{"comparisonType", 0}, {"minutes", 0}, {"seconds", 0}};
}

PlistDictionary OrrowfellSearchCriterionDurationSubviewController::values() const {
    PlistDictionary v{{"comparisonType", selectedTag(secondaryPopup_, 0)}};
    if (auto m = fieldNumber(minutesField_)) v["minutes"] = *m;
    if (auto s = fieldNumber(secondsField_)) v["seconds"] = *s;
    return v;
}

void OrrowfellSearchCriterionDurationSubviewController::setValueForKey(const std::string& key,
                                                                       const std::optional<PlistValue>& value) {
    // A cleared minutes or seconds value is 0.
    if (key == "minutes") setFieldNumber(minutesField_, value ? value : std::optional<PlistValue>(PlistValue(0)));
    if (key == "seconds") setFieldNumber(secondsField_, value ? value : std::optional<PlistValue>(PlistValue(0)));
    if (key == "comparisonType") selectTag(secondaryPopup_, value ? int(value->longLongValue()) : 0);
}

void OrrowfellSearchCriterionDurationSubviewController::awakeFromNib() {
    OrrowfellSearchCriterionSubviewController::awakeFromNib();
    minutesField_ = outlet<QLineEdit>("minutesField");
    secondsField_ = outlet<QLineEdit>("secondsField");
    secondaryPopup_ = outlet<QComboBox>("secondaryPopup");
    setUserEntry(std::nullopt);
}

TAPredicate::Ptr OrrowfellSearchCriterionDurationSubviewController::predicateForValues(
    const PlistDictionary& values, const std::string& keyPath, const OrrowfellCriterionContext&) {
    auto comparison = intIn(values, "comparisonType").value_or(0);
    // A part that is absent counts as 0, but one that is present and unusable, such as 1.5
    // minutes, cancels the whole criterion. That is why presence is tested apart from value.
    bool hasMinutes = values.count("minutes") != 0, hasSeconds = values.count("seconds") != 0;
    if (comparison == 0 || (!hasMinutes && !hasSeconds)) return nullptr;
    auto minutes = hasMinutes ? wholeMultipleIn(values, "minutes") : std::optional<std::int64_t>(0);
    auto seconds = hasSeconds ? wholeMultipleIn(values, "seconds") : std::optional<std::int64_t>(0);
    std::int64_t total = 0;
    // The total is in seconds: 2 minutes and 30 seconds give 2 * 60 + 30 = 150. Overflow in either
    // step gives no predicate.
    if (!minutes || !seconds || __builtin_mul_overflow(*minutes, std::int64_t(60), &total) ||
        __builtin_add_overflow(total, *seconds, &total))
        return nullptr;
    return compare(keyPath, comparison == 1 ? TAPredicateOperator::LessThan : TAPredicateOperator::GreaterThan, total);
}

// Label.

PlistDictionary OrrowfellSearchCriterionLabelSubviewController::defaultUserEntryDictionary() const {
    return {{"labelValue", -1}};
}

PlistDictionary OrrowfellSearchCriterionLabelSubviewController::values() const {
    // -1 stands for no label, which is also what checkedId() returns when no button is checked.
    return {{"labelValue", mtxLabel_ ? mtxLabel_->checkedId() : -1}};
}

void OrrowfellSearchCriterionLabelSubviewController::setValueForKey(const std::string& key,
                                                                    const std::optional<PlistValue>& value) {
    if (key != "labelValue" || !mtxLabel_) return;
    int label = value ? int(value->longLongValue()) : -1;
    if (auto* button = mtxLabel_->button(label)) {
        button->setChecked(true);
    } else if (auto* checked = mtxLabel_->checkedButton()) {
        // An exclusive group does not let its checked button be unchecked, so exclusivity is
        // lifted for a moment to reach the state with no label.
        mtxLabel_->setExclusive(false);
        checked->setChecked(false);
        mtxLabel_->setExclusive(true);
    }
}

void OrrowfellSearchCriterionLabelSubviewController::awakeFromNib() {
    OrrowfellSearchCriterionSubviewController::awakeFromNib();
    if (auto* matrix = outlet<QWidget>("mtxLabel")) {
        // The matrix widget is the group's parent and deletes it along with itself.
        mtxLabel_ = new QButtonGroup(matrix);
        mtxLabel_->setExclusive(true);
        for (auto* cell : matrix->findChildren<QAbstractButton*>()) {
            cell->setCheckable(true);
            // The button's tag becomes its id in the group, and that id is the label value that is
            // saved and searched for.
            mtxLabel_->addButton(cell, cell->property("tag").toInt());
        }
    }
    setUserEntry(std::nullopt);
}

TAPredicate::Ptr OrrowfellSearchCriterionLabelSubviewController::predicateForValues(const PlistDictionary& values,
                                                                                    const std::string& keyPath,
                                                                                    const OrrowfellCriterionContext&) {
    auto label = intIn(values, "labelValue");
    // Label 0 is a real value and builds a predicate; only -1 and other numbers outside 0 to 7 are
    // dropped.
    if (!label || *label < 0 || *label > 7) return nullptr;
    return compare(keyPath, TAPredicateOperator::EqualTo, *label);
}
