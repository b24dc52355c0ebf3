/*
 * Checks the search predicate language from text to verdict: text is parsed into a tree, the tree
 * is printed back, and the tree is evaluated against an item's attributes. The format tests rest
 * on one property, that parsing a printed tree gives an equal tree, so they compare trees as well
 * as strings. The evaluation tests ask parsed trees about an in-memory attribute source that
 * answers a key path with a list of values. Text that is malformed or nested beyond
 * kMaxNestingDepth has to throw TAPredicateFormatException.
 */
#include "platform-services/search/TAPredicate.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// An item's attributes as the search walk would answer them.
class Attributes : public TAPredicateAttributeSource {
public:
    // The pair's key is const so that the list has the map's own element type and can initialize
    // it directly.
    Attributes(std::initializer_list<std::pair<const std::string, std::vector<TAPredicateValue>>> values)
        : values_(values) {}
    std::vector<TAPredicateValue> valuesForKeyPath(const std::string& keyPath) const override {
        // A missing attribute is an empty list, not an error. The cases that compare
        // kMDItemFinderComment with nil depend on this.
        auto it = values_.find(keyPath);
        return it == values_.end() ? std::vector<TAPredicateValue>{} : it->second;
    }

private:
    std::map<std::string, std::vector<TAPredicateValue>> values_;
};

// The literals join into one text. The terms are chained with &&, so matching a single listed type
// is enough to make the whole predicate false.
const char* kExclusion =
    "(kMDItemContentType != 'com.apple.mail.emlx') && (kMDItemContentType != 'public.vcard') && "
    "(kMDItemContentType != 'com.apple.ical.bookmark' ) && (kMDItemContentType != 'com.apple.ical.bookmark.todo' )";

TEST(TAPredicateFormat, ParsesTheFormsTheSearchUses) {
    struct Case {
        const char* text;
        const char* printed;
    } cases[] = {
        {"kMDItemFSName == \"notes.txt\"", "kMDItemFSName == \"notes.txt\""},
        {"kMDItemFSSize > 1000", "kMDItemFSSize > 1000"},
        {"kMDItemDisplayName LIKE[c] \"*.jpg\"", "kMDItemDisplayName LIKE[c] \"*.jpg\""},
        {"kMDItemFSName IN[cd] 'Résumé'", "kMDItemFSName IN[cd] \"Résumé\""},
        {"\"report\" in[cd] kMDItemFSName", "\"report\" IN[cd] kMDItemFSName"},
        {"kMDItemFSContentChangeDate >= CAST(250000000.5, \"NSDate\")",
         "kMDItemFSContentChangeDate >= CAST(250000000.5, \"NSDate\")"},
        {"kMDItemFSCreationDate < CAST(315532800.000000, \"NSDate\")",
         "kMDItemFSCreationDate < CAST(315532800.0, \"NSDate\")"},
        {"a = 1 and b =< -2.5 or not c <> nil", "(a == 1 AND b <= -2.5) OR NOT (c != nil)"},
        {"!(kMDItemFSLabel == 2) || kMDItemKind BEGINSWITH[d] \"Fol\"",
         "NOT (kMDItemFSLabel == 2) OR kMDItemKind BEGINSWITH[d] \"Fol\""},
        {"TRUEPREDICATE AND FALSEPREDICATE", "TRUEPREDICATE AND FALSEPREDICATE"},
        {"#in == \"quote\\\"back\\\\slash\"", "#in == \"quote\\\"back\\\\slash\""},
        {"kMDItemFinderComment ENDSWITH \"\\u00e9\\n\"", "kMDItemFinderComment ENDSWITH \"é\\n\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto p = TAPredicate::predicateWithFormat(c.text);
        EXPECT_EQ(p->predicateFormat(), c.printed);
        // The printed form is the wire form: it must give the same tree back.
        auto again = TAPredicate::predicateWithFormat(p->predicateFormat());
        // Dereferenced so that the trees are compared, not the pointers.
        EXPECT_EQ(*again, *p);
    }
}

TEST(TAPredicateFormat, BuiltTreesSurviveTheTextForm) {
    using E = TAExpression;
    // The quote inside the constant has to be escaped when written, or the text would end the
    // string after the a.
    auto name = TAPredicate::comparisonPredicate(E::expressionForKeyPath("kMDItemFSName"), TAPredicateOperator::In,
                                                 E::expressionForConstantValue(std::string("a\"b")),
                                                 TAPredicateCaseInsensitive | TAPredicateDiacriticInsensitive);
    // Negative and fractional: the sign and the quarter second must both come through the text.
    auto since = TAPredicate::comparisonPredicate(
        E::expressionForKeyPath("kMDItemContentModificationDate"), TAPredicateOperator::GreaterThanOrEqualTo,
        E::expressionForConstantValue(TAPredicateDate{-86400.25}));
    // 2^40 does not fit in 32 bits. The operand is widened before the shift because shifting a
    // plain int that far is undefined.
    auto size = TAPredicate::comparisonPredicate(E::expressionForKeyPath("kMDItemFSSize"),
                                                 TAPredicateOperator::LessThan,
                                                 E::expressionForConstantValue(std::int64_t{1} << 40));
    // A double without a fraction is the case where the written number could pass for an integer.
    auto real = TAPredicate::comparisonPredicate(E::expressionForKeyPath("x"), TAPredicateOperator::EqualTo,
                                                 E::expressionForConstantValue(2.0));
    // An OR inside an AND only reads back correctly if the printer puts parentheses around it,
    // since AND binds tighter.
    auto tree = TAPredicate::andPredicateWithSubpredicates(
        {TAPredicate::orPredicateWithSubpredicates({name, since}), TAPredicate::notPredicateWithSubpredicate(size),
         real});
    auto back = TAPredicate::predicateWithFormat(tree->predicateFormat());
    EXPECT_EQ(*back, *tree) << tree->predicateFormat();
}

TEST(TAPredicateFormat, RefusesMalformedText) {
    // Views rather than C strings, because the last two entries hold a NUL. Without their explicit
    // lengths they would stop at it and be refused merely as unterminated strings.
    const std::string_view bad[] = {
        "",
        "kMDItemFSName ==",
        "kMDItemFSName ~= 'x'",
        "kMDItemFSName == 'unterminated",
        "(a == 1",
        "a == 1 b == 2",
        "a LIKE[x] 'y'",
        "a MATCHES '.*'",           // regular expressions from the peer are not run
        "ANY a == 1",
        "a == CAST('x', \"NSString\")",
        "a == $VAR",
        "a == 'bad \\ud800 escape'",
        "a == 1.2.3",
        std::string_view("a == 'x\0y'", 10),  // a NUL would not survive the written form
        std::string_view("a == 'x\\\0y'", 11),  // nor an escaped one
    };
    // "a == 1 b == 2" starts with a complete comparison, so the parser must also refuse whatever
    // is left over after one.
    for (auto text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(TAPredicate::predicateWithFormat(text), TAPredicateFormatException);
    }
    // Deep nesting from the peer fails cleanly instead of exhausting the stack.
    std::string deep(100000, '(');
    deep += "a == 1";
    EXPECT_THROW(TAPredicate::predicateWithFormat(deep), TAPredicateFormatException);
    // Unlike the unclosed parentheses above, this text is well formed, so only the depth limit can
    // refuse it.
    std::string nots;
    for (int i = 0; i < 100000; ++i) nots += "NOT ";
    EXPECT_THROW(TAPredicate::predicateWithFormat(nots + "a == 1"), TAPredicateFormatException);
    // A tree at the depth limit reads back from its written form, however
    // little text it was read from; one level more is refused.
    const std::string bangs(TAPredicate::kMaxNestingDepth - 1, '!');
    // The comparison takes the last level, hence one ! fewer than the limit: with a limit of 4,
    // three would be accepted and a fourth refused. Printing puts parentheses after NOT that the !
    // text lacks, and they must not push the second reading over the limit.
    auto deepest = TAPredicate::predicateWithFormat(bangs + "a == 1");
    EXPECT_EQ(*TAPredicate::predicateWithFormat(deepest->predicateFormat()), *deepest);
    EXPECT_THROW(TAPredicate::predicateWithFormat("!" + bangs + "a == 1"), TAPredicateFormatException);
}

TEST(TAPredicateEvaluation, ComparisonsOverItemAttributes) {
    Attributes photo{{"kMDItemFSName", {std::string("Été Photo.JPG")}},
                     {"kMDItemFSSize", {std::int64_t{2048}}},
                     {"kMDItemContentType", {std::string("public.jpeg")}},
                     {"kMDItemContentTypeTree", {std::string("public.jpeg"), std::string("public.image"),
                                                 std::string("public.data")}},
                     {"kMDItemFSContentChangeDate", {TAPredicateDate{300000000}}}};
    // With several values, == holds if one of them matches and != only if none does, so
    // 'public.image' gives true and then false for the type tree. IN finds the literal inside the
    // name whichever side the key is on. Numbers compare across integer and real, 2048 <= 2048.0,
    // but never equal the string '2048'. In 'ete?photo*' the ? takes the space and the * takes
    // ".JPG".
    struct Case {
        const char* text;
        bool expected;
    } cases[] = {
        {"kMDItemFSName == 'Été Photo.JPG'", true},
        {"kMDItemFSName == 'été photo.jpg'", false},
        {"kMDItemFSName ==[c] 'ÉTÉ PHOTO.jpg'", true},
        {"kMDItemFSName ==[cd] 'ete photo.jpg'", true},
        {"kMDItemFSName LIKE[c] '*.jpg'", true},
        {"kMDItemFSName LIKE '*.jpg'", false},
        {"kMDItemFSName LIKE[cd] 'ete?photo*'", true},
        {"kMDItemFSName BEGINSWITH 'Été'", true},
        {"kMDItemFSName ENDSWITH[c] '.jpg'", true},
        {"kMDItemFSName CONTAINS[cd] 'TE PH'", true},
        {"kMDItemFSName IN[cd] 'photo'", true},
        {"'photo' IN[c] kMDItemFSName", true},
        {"'photos' IN[c] kMDItemFSName", false},
        {"kMDItemFSSize > 1000", true},
        {"kMDItemFSSize <= 2048.0", true},
        {"kMDItemFSSize < 2048", false},
        {"kMDItemFSSize == '2048'", false},
        {"kMDItemFSContentChangeDate > CAST(299999999.5, \"NSDate\")", true},
        {"kMDItemFSContentChangeDate < CAST(299999999.5, \"NSDate\")", false},
        {"kMDItemContentTypeTree == 'public.image'", true},
        {"kMDItemContentTypeTree != 'public.image'", false},
        {"kMDItemFinderComment == nil", true},
        {"kMDItemFinderComment != nil", false},
        {"kMDItemFinderComment CONTAINS 'x'", false},
        {"kMDItemFSSize > 1000 AND NOT (kMDItemFSName ENDSWITH '.png')", true},
        {"kMDItemFSSize > 5000 OR kMDItemFSName ENDSWITH '.png'", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TAPredicate::predicateWithFormat(c.text)->evaluateWithObject(photo), c.expected);
    }
}

TEST(TAPredicateEvaluation, TheExclusionPredicateKeepsMailAndContactsOut) {
    auto exclusion = TAPredicate::predicateWithFormat(kExclusion);
    // The second term fails, and with it the AND. False means that the item is left out.
    EXPECT_FALSE(exclusion->evaluateWithObject(Attributes{{"kMDItemContentType", {std::string("public.vcard")}}}));
    EXPECT_FALSE(
        exclusion->evaluateWithObject(Attributes{{"kMDItemContentType", {std::string("com.apple.mail.emlx")}}}));
    EXPECT_TRUE(exclusion->evaluateWithObject(Attributes{{"kMDItemContentType", {std::string("public.jpeg")}}}));
    // An item whose type is unknown is not a mail message.
    EXPECT_TRUE(exclusion->evaluateWithObject(Attributes{}));
}

}  // namespace
