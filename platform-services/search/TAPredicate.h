// Search predicates: one immutable tree shared by the agent's search walk and
// the application's search views. A predicate travels between them as its
// predicate-format text (the syntax the other platform prints, e.g.
// `kMDItemFSName == "notes.txt" AND kMDItemFSSize > 1000`), so the parser and
// the printer here are the wire form: predicateWithFormat(p.predicateFormat())
// gives back an equal tree.
//
// Nodes are held by std::shared_ptr<const TAPredicate>; a tree never changes
// after it is built, so it may be shared between threads freely.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/QSException.h"

// A format text that does not parse; the reason names the offending position.
TA_DECLARE_EXCEPTION(TAPredicateFormatException, TAException);

// A date as the other platform counts it: seconds since 2001-01-01 00:00:00 UTC.
struct TAPredicateDate {
    double secondsSinceReferenceDate = 0;
    bool operator==(const TAPredicateDate&) const = default;
};

// Seconds from 1970-01-01 to 2001-01-01, for converting file dates.
inline constexpr double kTAPredicateReferenceDateOffset = 978307200.0;

// A constant or an attribute value: nil, a boolean, an integer, a real, a
// text (UTF-8) or a date.
using TAPredicateValue = std::variant<std::monostate, bool, std::int64_t, double, std::string, TAPredicateDate>;

// One side of a comparison: an attribute name (key path) or a constant.
struct TAExpression {
    enum class Kind { KeyPath, Constant };
    Kind kind = Kind::Constant;
    std::string keyPath;
    TAPredicateValue constant;

    static TAExpression expressionForKeyPath(std::string keyPath) {
        return TAExpression{Kind::KeyPath, std::move(keyPath), {}};
    }
    static TAExpression expressionForConstantValue(TAPredicateValue value) {
        return TAExpression{Kind::Constant, {}, std::move(value)};
    }
    bool operator==(const TAExpression&) const = default;
};

enum class TAPredicateOperator {
    EqualTo,
    NotEqualTo,
    LessThan,
    LessThanOrEqualTo,
    GreaterThan,
    GreaterThanOrEqualTo,
    Like,        // '*' any run of characters, '?' one character
    BeginsWith,
    EndsWith,
    Contains,
    In,          // text containment; see evaluateWithObject
};

// Comparison options, written [c], [d] or [cd] after the operator.
enum TAPredicateOptions : unsigned {
    TAPredicateCaseInsensitive = 1,
    TAPredicateDiacriticInsensitive = 2,
};

// What a predicate is evaluated against: the values of an item's attributes.
// An attribute with several values (kMDItemContentTypeTree) answers all of
// them and a comparison holds when it holds for any (!= when none is equal).
// An absent attribute answers none and reads as nil: it equals only nil,
// orders against nothing and matches no text, so `kMDItemContentType !=
// 'public.vcard'` holds for an item without a content type.
class TAPredicateAttributeSource {
public:
    virtual ~TAPredicateAttributeSource() = default;
    virtual std::vector<TAPredicateValue> valuesForKeyPath(const std::string& keyPath) const = 0;
};

class TAPredicate {
public:
    enum class Kind { Comparison, And, Or, Not, True, False };
    using Ptr = std::shared_ptr<const TAPredicate>;

    // Deepest nesting the parser accepts: the text comes from the peer and
    // each level costs stack in the recursive parser and evaluator.
    static constexpr int kMaxNestingDepth = 200;

    static Ptr comparisonPredicate(TAExpression left, TAPredicateOperator op, TAExpression right,
                                   unsigned options = 0);
    static Ptr andPredicateWithSubpredicates(std::vector<Ptr> subpredicates);
    static Ptr orPredicateWithSubpredicates(std::vector<Ptr> subpredicates);
    static Ptr notPredicateWithSubpredicate(Ptr subpredicate);
    static Ptr predicateWithValue(bool value);

    // Parses a predicate-format text; raises TAPredicateFormatException.
    static Ptr predicateWithFormat(std::string_view format);

    // The predicate-format text; parsing it gives an equal tree.
    std::string predicateFormat() const;
    std::string description() const { return predicateFormat(); }

    bool evaluateWithObject(const TAPredicateAttributeSource& object) const;

    Kind kind() const { return kind_; }
    const TAExpression& leftExpression() const { return left_; }
    const TAExpression& rightExpression() const { return right_; }
    TAPredicateOperator predicateOperatorType() const { return operator_; }
    unsigned options() const { return options_; }
    const std::vector<Ptr>& subpredicates() const { return subpredicates_; }

    bool operator==(const TAPredicate& other) const;

    // Use the factories above; public only for std::make_shared.
    explicit TAPredicate(Kind kind) : kind_(kind) {}

private:
    Kind kind_;
    TAExpression left_;
    TAExpression right_;
    TAPredicateOperator operator_ = TAPredicateOperator::EqualTo;
    unsigned options_ = 0;
    std::vector<Ptr> subpredicates_;
};
