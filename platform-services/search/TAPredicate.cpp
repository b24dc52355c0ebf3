/*
 * Turns query text into a tree of predicates, evaluates that tree against an attribute source and
 * writes it back as text. The parser descends from OR through AND and NOT to single comparisons
 * and builds nodes with the same factory functions that callers use. Evaluation asks the source
 * for the values of each key path and compares them pair by pair, folding strings to code points
 * first when options ask for it. Printing and parsing depend on each other: reserved words,
 * escapes, number forms and the nesting limit must agree on both sides for written text to read
 * back.
 */
#include "platform-services/search/TAPredicate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "foundation/QSDataCursor.h"
#include "foundation/QSFormat.h"
#include "foundation/QSUTF8.h"
#include "foundation/VarendalUtilities.h"

namespace {

// ---------------------------------------------------------------------------
// Text folding for the [c] and [d] options. Comparisons run over code points;
// case folding and diacritic removal cover the Latin, Greek and Cyrillic
// letters that file names carry in practice, without pulling in ICU (the
// agent must run with glibc alone).

std::u32string decodeUTF8(std::string_view s) {
    // Each lead byte selects a length, and the low six bits of each following byte are added: C3
    // A9 becomes (3 << 6) | 0x29 = U+00E9. A stray or cut-off byte becomes U+FFFD and advances by
    // one, so the loop always ends.
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 0x6 && i + 1 < s.size()) {
            cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
            len = 2;
        } else if ((c >> 4) == 0xE && i + 2 < s.size()) {
            cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
            len = 3;
        } else if ((c >> 3) == 0x1E && i + 3 < s.size()) {
            cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
            len = 4;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

// Base letters of U+00C0..U+00FF and U+0100..U+017F; '.' keeps the letter.
constexpr std::string_view kLatin1Bases = "AAAAAA.CEEEEIIII.NOOOOO.OUUUUY..aaaaaa.ceeeeiiii.nooooo.ouuuuy.y";
constexpr std::string_view kLatinExtABases =
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi..JjKk.LlLlLlLlLlNnNnNn...OoOoOo..RrRrRrSsSsSsSsTtTtTt"
    "UuUuUuUuUuUuWwYyYZzZzZz.";
// The sizes equal the ranges stripDiacritic indexes, so a character lost from or added to one
// table stops the build instead of shifting the letters after it.
static_assert(kLatin1Bases.size() == 64);
static_assert(kLatinExtABases.size() == 128);

// Handles precomposed letters and keeps their case: U+00C9 reads entry 9, 'E'. Marks stored as
// separate code points are dropped in fold.
char32_t stripDiacritic(char32_t c) {
    if (c >= 0xC0 && c <= 0xFF && kLatin1Bases[c - 0xC0] != '.') return static_cast<char32_t>(kLatin1Bases[c - 0xC0]);
    if (c >= 0x100 && c <= 0x17F && kLatinExtABases[c - 0x100] != '.')
        return static_cast<char32_t>(kLatinExtABases[c - 0x100]);
    return c;
}

// Lets a decomposed name, 'e' followed by U+0301, fold to the same text as the single letter
// U+00E9.
bool isCombiningMark(char32_t c) { return c >= 0x300 && c <= 0x36F; }

// Maps capitals to small letters by range, since the distance between the two differs from block
// to block. A code point outside the ranges is returned unchanged.
char32_t foldCase(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    // U+00D7 is the multiplication sign, which sits among the capitals but has no small form.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    // Here capitals are even and the small letter follows, so setting the low bit is enough: 0x100
    // becomes 0x101, and 0x101 stays.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
    // In these runs the parity is reversed: capitals are odd, so 0x139 becomes 0x13A while 0x13A
    // stays.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
    // The one capital of this block whose small form lies back in Latin-1.
    if (c == 0x178) return 0xFF;
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    return c;
}

std::u32string fold(std::string_view s, unsigned options) {
    std::u32string in = decodeUTF8(s);
    // Without options the code points are compared exactly as decoded.
    if (!options) return in;
    std::u32string out;
    out.reserve(in.size());
    for (char32_t c : in) {
        // The base letter keeps its case, so with [d] alone U+00C9 becomes 'E' and still differs
        // from 'e'; with [cd] both become 'e'.
        if (options & TAPredicateDiacriticInsensitive) {
            if (isCombiningMark(c)) continue;
            c = stripDiacritic(c);
        }
        if (options & TAPredicateCaseInsensitive) c = foldCase(c);
        out.push_back(c);
    }
    return out;
}

// '*' and '?' wildcards; linear backtracking to the last star, never exponential.
bool likeMatch(const std::u32string& text, const std::u32string& pattern) {
    // starP is the last star seen and starT the text position where its run currently ends. For
    // "abcbd" against "a*bd", the star first takes nothing, "b" matches, "c" fails against "d",
    // and the star then grows over "bc" until "bd" fits.
    std::size_t t = 0, p = 0, starP = std::u32string::npos, starT = 0;
    while (t < text.size()) {
        // A star in the pattern is excluded from the literal comparison; otherwise a '*' in the
        // text would use it up as an ordinary character.
        if (p < pattern.size() && (pattern[p] == U'?' || (pattern[p] != U'*' && pattern[p] == text[t]))) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == U'*') {
            starP = p++;
            starT = t;
        } else if (starP != std::u32string::npos) {
            // On a mismatch the last star takes one more character and matching resumes just
            // behind it. Earlier stars need no second look, because the last one can absorb
            // whatever they could have.
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == U'*') ++p;
    // Only trailing stars may be left over, so an empty pattern matches only empty text.
    return p == pattern.size();
}

// ---------------------------------------------------------------------------
// Evaluation

std::optional<double> numericValue(const TAPredicateValue& v) {
    // Puts booleans, integers, reals and dates on one scale, so a date can be compared with a
    // plain number of seconds. Strings and nil have no number.
    if (auto b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
    if (auto i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (auto d = std::get_if<double>(&v)) return *d;
    if (auto t = std::get_if<TAPredicateDate>(&v)) return t->secondsSinceReferenceDate;
    return std::nullopt;
}

// -1, 0, 1, or nothing when the two cannot be ordered.
std::optional<int> compareValues(const TAPredicateValue& a, const TAPredicateValue& b, unsigned options) {
    auto sa = std::get_if<std::string>(&a);
    auto sb = std::get_if<std::string>(&b);
    if (sa && sb) {
        auto fa = fold(*sa, options), fb = fold(*sb, options);
        return fa < fb ? -1 : (fa == fb ? 0 : 1);
    }
    // A string is never converted: "5" and 5 cannot be ordered, and are therefore unequal.
    if (sa || sb) return std::nullopt;
    auto ia = std::get_if<std::int64_t>(&a);
    auto ib = std::get_if<std::int64_t>(&b);
    // Integers are compared as integers because a double cannot tell every one apart above 2^53:
    // 9007199254740993 would equal 9007199254740992.
    if (ia && ib) return *ia < *ib ? -1 : (*ia == *ib ? 0 : 1);
    auto na = numericValue(a), nb = numericValue(b);
    if (!na || !nb || std::isnan(*na) || std::isnan(*nb)) return std::nullopt;
    return *na < *nb ? -1 : (*na == *nb ? 0 : 1);
}

bool valuesEqual(const TAPredicateValue& a, const TAPredicateValue& b, unsigned options) {
    // Nil is settled first because compareValues gives no order for it. Nil equals nil and nothing
    // else, not even 0 or an empty string.
    bool nilA = std::holds_alternative<std::monostate>(a), nilB = std::holds_alternative<std::monostate>(b);
    if (nilA || nilB) return nilA && nilB;
    auto c = compareValues(a, b, options);
    return c && *c == 0;
}

// Tests one pair of values. Equality and ordering accept any types and are handled by the first
// switch; the remaining operators fall through it and need a string on both sides, else they do
// not hold.
bool holdsFor(TAPredicateOperator op, const TAPredicateValue& l, const TAPredicateValue& r, unsigned options,
              bool haystackOnLeft) {
    switch (op) {
    case TAPredicateOperator::EqualTo:
        return valuesEqual(l, r, options);
    case TAPredicateOperator::NotEqualTo:
        return !valuesEqual(l, r, options);
    case TAPredicateOperator::LessThan:
    case TAPredicateOperator::LessThanOrEqualTo:
    case TAPredicateOperator::GreaterThan:
    case TAPredicateOperator::GreaterThanOrEqualTo: {
        auto c = compareValues(l, r, options);
        // A pair without an order fails all four operators, so nil <= 3 is as false as nil > 3.
        if (!c) return false;
        if (op == TAPredicateOperator::LessThan) return *c < 0;
        if (op == TAPredicateOperator::LessThanOrEqualTo) return *c <= 0;
        if (op == TAPredicateOperator::GreaterThan) return *c > 0;
        return *c >= 0;
    }
    default:
        break;
    }
    auto sl = std::get_if<std::string>(&l);
    auto sr = std::get_if<std::string>(&r);
    if (!sl || !sr) return false;
    // Both sides are folded alike, so a pattern typed in capitals still matches under [c].
    auto fl = fold(*sl, options), fr = fold(*sr, options);
    switch (op) {
    case TAPredicateOperator::Like:
        return likeMatch(fl, fr);
    case TAPredicateOperator::BeginsWith:
        // The size test keeps a longer prefix from matching a shorter text. An empty prefix, like
        // an empty suffix or contained text, always matches.
        return fl.size() >= fr.size() && fl.compare(0, fr.size(), fr) == 0;
    case TAPredicateOperator::EndsWith:
        return fl.size() >= fr.size() && fl.compare(fl.size() - fr.size(), fr.size(), fr) == 0;
    case TAPredicateOperator::Contains:
        return fl.find(fr) != std::u32string::npos;
    case TAPredicateOperator::In:
        // With the attribute on the left, name IN "port" looks for "port" inside the name, so
        // "report" matches. In the other arrangements the right side is searched for the left.
        return haystackOnLeft ? fl.find(fr) != std::u32string::npos : fr.find(fl) != std::u32string::npos;
    default:
        return false;
    }
}

std::vector<TAPredicateValue> valuesOf(const TAExpression& e, const TAPredicateAttributeSource& object) {
    if (e.kind == TAExpression::Kind::Constant) return {e.constant};
    auto values = object.valuesForKeyPath(e.keyPath);
    // An absent attribute becomes a single nil so that the pair loops of evaluateWithObject still
    // run once: key == nil then holds, and key == 5 does not.
    if (values.empty()) values.emplace_back(std::monostate{});
    return values;
}

// ---------------------------------------------------------------------------
// Printing

std::string formatReal(double v) {
    char buf[64];
    // to_chars without a precision writes the shortest text that reads back as the same double,
    // well within 64 characters.
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, res.ptr);
    // Keep the text a real number when read back, so 2.0 stays a real.
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

std::string quoteString(const std::string& s) {
    std::string out = "\"";
    // The bytes must be unsigned: as signed chars, the bytes of a UTF-8 letter would be negative,
    // pass the test for control characters below and be escaped.
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += qsFormat("\\u%04x", static_cast<unsigned>(c));
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// Gives the one spelling used for output. The parser accepts more, so "a = 1" is written back as
// "a == 1".
const char* operatorText(TAPredicateOperator op) {
    switch (op) {
    case TAPredicateOperator::EqualTo: return "==";
    case TAPredicateOperator::NotEqualTo: return "!=";
    case TAPredicateOperator::LessThan: return "<";
    case TAPredicateOperator::LessThanOrEqualTo: return "<=";
    case TAPredicateOperator::GreaterThan: return ">";
    case TAPredicateOperator::GreaterThanOrEqualTo: return ">=";
    case TAPredicateOperator::Like: return "LIKE";
    case TAPredicateOperator::BeginsWith: return "BEGINSWITH";
    case TAPredicateOperator::EndsWith: return "ENDSWITH";
    case TAPredicateOperator::Contains: return "CONTAINS";
    case TAPredicateOperator::In: return "IN";
    }
    return "==";
}

// Folds ASCII letters only, which is all the keywords contain, and so does not depend on the
// locale.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x -= 0x20;
        if (y >= 'a' && y <= 'z') y -= 0x20;
        if (x != y) return false;
    }
    return true;
}

// Includes words the parser does not implement, such as MATCHES, so that they are refused instead
// of being read as attribute names. A keyword added to the parser belongs here too, or a key path
// of that name would be printed without its '#' and read back as the keyword.
constexpr std::string_view kReservedWords[] = {
    "AND", "OR", "NOT", "TRUEPREDICATE", "FALSEPREDICATE", "LIKE", "BEGINSWITH", "ENDSWITH", "CONTAINS", "IN",
    "MATCHES", "CAST", "TRUE", "FALSE", "YES", "NO", "NIL", "NULL", "ANY", "ALL", "SOME", "NONE", "BETWEEN",
    "SELF", "FIRST", "LAST", "SIZE", "SUBQUERY", "FUNCTION", "UTI-CONFORMS-TO", "UTI-EQUALS"};

bool isReservedWord(std::string_view w) {
    for (auto r : kReservedWords)
        if (equalsIgnoringCase(w, r)) return true;
    return false;
}

bool isIdentifierStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isIdentifierChar(char c) { return isIdentifierStart(c) || (c >= '0' && c <= '9'); }

// Accepts dot-separated identifiers. atStart is true while a component still lacks its first
// character, so "a.b" passes while ".a", "a..b" and "a.1" fail.
bool isValidKeyPath(std::string_view k) {
    if (k.empty()) return false;
    bool atStart = true;
    for (char c : k) {
        if (c == '.') {
            if (atStart) return false;
            atStart = true;
        } else if (atStart ? isIdentifierStart(c) : isIdentifierChar(c)) {
            atStart = false;
        } else {
            return false;
        }
    }
    // Still waiting for a component here means the path ended in a dot.
    return !atStart;
}

std::string expressionText(const TAExpression& e) {
    if (e.kind == TAExpression::Kind::KeyPath) {
        // A key path that reads as a keyword is escaped with '#'.
        auto firstComponent = std::string_view(e.keyPath).substr(0, e.keyPath.find('.'));
        // The first component alone decides, because a keyword also ends at a dot: "size.width" is
        // written "#size.width", while "a.size" needs no mark. parseExpression applies the same
        // test.
        return isReservedWord(firstComponent) ? "#" + e.keyPath : e.keyPath;
    }
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            // Each type gets a form that parseExpression turns back into the same type. The final
            // branch is the date, written as a CAST because a bare number would come back as a
            // number.
            if constexpr (std::is_same_v<T, std::monostate>) return "nil";
            else if constexpr (std::is_same_v<T, bool>) return v ? "YES" : "NO";
            else if constexpr (std::is_same_v<T, std::int64_t>) return std::to_string(v);
            else if constexpr (std::is_same_v<T, double>) return formatReal(v);
            else if constexpr (std::is_same_v<T, std::string>) return quoteString(v);
            else return "CAST(" + formatReal(v.secondsSinceReferenceDate) + ", \"NSDate\")";
        },
        e.constant);
}

// nested is true for a part of an AND or OR, where a compound must bring its own brackets to keep
// its grouping, as in (a == 1 OR b == 2) AND c == 3.
std::string printPredicate(const TAPredicate& p, bool nested) {
    switch (p.kind()) {
    case TAPredicate::Kind::True: return "TRUEPREDICATE";
    case TAPredicate::Kind::False: return "FALSEPREDICATE";
    case TAPredicate::Kind::Comparison: {
        std::string op = operatorText(p.predicateOperatorType());
        unsigned o = p.options();
        // The bracket follows the operator without a space, which is the only place parseOperator
        // looks for it.
        if (o) {
            op += "[";
            if (o & TAPredicateCaseInsensitive) op += "c";
            if (o & TAPredicateDiacriticInsensitive) op += "d";
            op += "]";
        }
        return expressionText(p.leftExpression()) + " " + op + " " + expressionText(p.rightExpression());
    }
    case TAPredicate::Kind::Not:
        // NOT writes its own brackets, so the inner predicate is printed as not nested; otherwise
        // a compound would get two pairs.
        return "NOT (" + printPredicate(*p.subpredicates().front(), false) + ")";
    case TAPredicate::Kind::And:
    case TAPredicate::Kind::Or: {
        const auto& subs = p.subpredicates();
        // An empty compound has no text of its own, so the constant it evaluates to is written,
        // and reading it back gives that constant instead of an empty compound.
        if (subs.empty()) return p.kind() == TAPredicate::Kind::And ? "TRUEPREDICATE" : "FALSEPREDICATE";
        std::string out;
        const char* joiner = p.kind() == TAPredicate::Kind::And ? " AND " : " OR ";
        for (std::size_t i = 0; i < subs.size(); ++i) {
            if (i) out += joiner;
            out += printPredicate(*subs[i], true);
        }
        return nested ? "(" + out + ")" : out;
    }
    }
    return "FALSEPREDICATE";
}

// ---------------------------------------------------------------------------
// Parsing

class Parser {
public:
    // Holds only a view, so the text must outlive the parser. The finished tree owns copies of its
    // strings and does not refer to the text.
    explicit Parser(std::string_view text) : text_(text) {}

    TAPredicate::Ptr parse() {
        auto p = parseOr(0);
        skipSpace();
        // A complete predicate may be followed only by space; "a == 1 b" stops here.
        if (pos_ != text_.size()) fail("unexpected text");
        // The limit is on the tree, not on the text: a NOT written as "!"
        // costs one level of text, its written form "NOT (...)" five, and
        // a tree that was read must read back from its written form.
        if (treeDepth(*p) > TAPredicate::kMaxNestingDepth) fail("nesting too deep");
        return p;
    }

private:
    // Throws, so callers need no return after it. The offset is where reading had got to, which
    // can be just past the offending character.
    [[noreturn]] void fail(const char* what) const {
        throw TAPredicateFormatException(
            qsFormat("Unable to parse the format string \"%@\" (%s at offset %lu)", std::string(text_), what,
                     static_cast<unsigned long>(pos_)));
    }

    void skipSpace() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
                                       text_[pos_] == '\r'))
            ++pos_;
    }

    bool consume(std::string_view symbol) {
        // Leading space stays skipped even when the symbol does not match, which lets callers try
        // one alternative after another.
        skipSpace();
        if (text_.substr(pos_, symbol.size()) == symbol) {
            pos_ += symbol.size();
            return true;
        }
        return false;
    }

    // A keyword is matched case-insensitively and must end at a word boundary.
    bool consumeKeyword(std::string_view word) {
        skipSpace();
        if (pos_ + word.size() > text_.size()) return false;
        if (!equalsIgnoringCase(text_.substr(pos_, word.size()), word)) return false;
        // Without this test "ORDER" would be read as OR followed by "DER". A quote or bracket ends
        // a word too, so NOT(a == 1) is accepted.
        if (pos_ + word.size() < text_.size() && isIdentifierChar(text_[pos_ + word.size()])) return false;
        pos_ += word.size();
        return true;
    }

    // Bounds the recursion (stack) whatever the text: room for the written
    // form of the deepest tree admitted, at five levels per NOT.
    static constexpr int kMaxRecursion = 6 * TAPredicate::kMaxNestingDepth + 16;
    // Called first by each of the four recursive parse methods, with a depth one above its
    // caller's. One "NOT (" passes through NOT, primary, OR and AND back to NOT, which makes the
    // five levels.
    void enter(int depth) const {
        if (depth > kMaxRecursion) fail("nesting too deep");
    }
    // A node without parts counts as 1, so NOT over a comparison is 2. It runs only after a
    // successful parse, whose recursion limit has already bounded the tree.
    static int treeDepth(const TAPredicate& p) {
        int deepest = 0;
        for (const auto& sub : p.subpredicates()) deepest = std::max(deepest, treeDepth(*sub));
        return deepest + 1;
    }

    // OR binds loosest: "a OR b AND c" becomes an OR of a and the AND. A chain of ORs gives one
    // node with all its parts, and a single part is returned unwrapped, so brackets alone add no
    // depth to the tree.
    TAPredicate::Ptr parseOr(int depth) {
        enter(depth);
        std::vector<TAPredicate::Ptr> subs{parseAnd(depth + 1)};
        while (consume("||") || consumeKeyword("OR")) subs.push_back(parseAnd(depth + 1));
        return subs.size() == 1 ? subs.front() : TAPredicate::orPredicateWithSubpredicates(std::move(subs));
    }

    // Works like parseOr one step tighter. Since its parts come from parseNot, "NOT a AND b"
    // negates only a.
    TAPredicate::Ptr parseAnd(int depth) {
        enter(depth);
        std::vector<TAPredicate::Ptr> subs{parseNot(depth + 1)};
        while (consume("&&") || consumeKeyword("AND")) subs.push_back(parseNot(depth + 1));
        return subs.size() == 1 ? subs.front() : TAPredicate::andPredicateWithSubpredicates(std::move(subs));
    }

    TAPredicate::Ptr parseNot(int depth) {
        enter(depth);
        skipSpace();
        if (consumeKeyword("NOT")) return TAPredicate::notPredicateWithSubpredicate(parseNot(depth + 1));
        // "!=" is left alone because it is a comparison operator and not a negation. Repeated
        // marks nest, so "!!" gives a NOT inside a NOT.
        if (pos_ < text_.size() && text_[pos_] == '!' && text_.substr(pos_, 2) != "!=") {
            ++pos_;
            return TAPredicate::notPredicateWithSubpredicate(parseNot(depth + 1));
        }
        return parsePrimary(depth + 1);
    }

    TAPredicate::Ptr parsePrimary(int depth) {
        enter(depth);
        // A bracket here encloses a whole predicate, and reading starts again at OR; expressions
        // themselves cannot be bracketed.
        if (consume("(")) {
            auto p = parseOr(depth + 1);
            if (!consume(")")) fail("missing ')'");
            return p;
        }
        // These two stand alone as predicates and must be tried before parseExpression, which
        // refuses them as reserved words.
        if (consumeKeyword("TRUEPREDICATE")) return TAPredicate::predicateWithValue(true);
        if (consumeKeyword("FALSEPREDICATE")) return TAPredicate::predicateWithValue(false);
        auto left = parseExpression();
        unsigned options = 0;
        auto op = parseOperator(options);
        auto right = parseExpression();
        return TAPredicate::comparisonPredicate(std::move(left), op, std::move(right), options);
    }

    TAPredicateOperator parseOperator(unsigned& options) {
        TAPredicateOperator op;
        // Longer symbols are tried before their own beginnings. If "<" came before "<=", the "="
        // would be left over and the right-hand expression would fail on it.
        if (consume("==")) op = TAPredicateOperator::EqualTo;
        else if (consume("!=") || consume("<>")) op = TAPredicateOperator::NotEqualTo;
        else if (consume("<=") || consume("=<")) op = TAPredicateOperator::LessThanOrEqualTo;
        else if (consume(">=") || consume("=>")) op = TAPredicateOperator::GreaterThanOrEqualTo;
        else if (consume("<")) op = TAPredicateOperator::LessThan;
        else if (consume(">")) op = TAPredicateOperator::GreaterThan;
        else if (consume("=")) op = TAPredicateOperator::EqualTo;
        else if (consumeKeyword("LIKE")) op = TAPredicateOperator::Like;
        else if (consumeKeyword("BEGINSWITH")) op = TAPredicateOperator::BeginsWith;
        else if (consumeKeyword("ENDSWITH")) op = TAPredicateOperator::EndsWith;
        else if (consumeKeyword("CONTAINS")) op = TAPredicateOperator::Contains;
        else if (consumeKeyword("IN")) op = TAPredicateOperator::In;
        else fail("expected a comparison operator");
        // Tested without skipping space, so "==[c]" works and "== [c]" does not. The letters may
        // come in any order or be repeated, and "[]" sets nothing.
        if (pos_ < text_.size() && text_[pos_] == '[') {
            ++pos_;
            while (pos_ < text_.size() && text_[pos_] != ']') {
                char c = text_[pos_++];
                if (c == 'c' || c == 'C') options |= TAPredicateCaseInsensitive;
                else if (c == 'd' || c == 'D') options |= TAPredicateDiacriticInsensitive;
                else fail("unknown comparison option");
            }
            // The loop also stops at the end of the text, and only here is that told apart from a
            // closing bracket.
            if (pos_ >= text_.size()) fail("missing ']'");
            ++pos_;
        }
        return op;
    }

    TAExpression parseExpression() {
        skipSpace();
        if (pos_ >= text_.size()) fail("expected an expression");
        char c = text_[pos_];
        if (c == '"' || c == '\'') return TAExpression::expressionForConstantValue(parseString());
        if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.')
            return TAExpression::expressionForConstantValue(parseNumber());
        // Constants are tried before names, so an attribute called "no" can only be reached as
        // "#no". A keyword that does not match leaves the position unchanged, so c is still the
        // current character below.
        if (consumeKeyword("CAST")) return TAExpression::expressionForConstantValue(parseCast());
        if (consumeKeyword("YES") || consumeKeyword("TRUE")) return TAExpression::expressionForConstantValue(true);
        if (consumeKeyword("NO") || consumeKeyword("FALSE")) return TAExpression::expressionForConstantValue(false);
        if (consumeKeyword("NIL") || consumeKeyword("NULL"))
            return TAExpression::expressionForConstantValue(std::monostate{});
        bool escaped = false;
        if (c == '#') {
            escaped = true;
            ++pos_;
        }
        std::size_t start = pos_;
        while (pos_ < text_.size() && (isIdentifierChar(text_[pos_]) || text_[pos_] == '.')) ++pos_;
        auto key = text_.substr(start, pos_ - start);
        // Also catches punctuation that starts no expression: nothing is collected, and an empty
        // key is not valid.
        if (!isValidKeyPath(key)) fail("expected an attribute name or a value");
        if (!escaped && isReservedWord(key.substr(0, key.find('.')))) fail("unsupported keyword");
        return TAExpression::expressionForKeyPath(std::string(key));
    }

    TAPredicateValue parseCast() {
        if (!consume("(")) fail("expected '(' after CAST");
        skipSpace();
        auto value = parseNumber();
        if (!consume(",")) fail("expected ',' in CAST");
        skipSpace();
        if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) fail("expected a type name");
        auto type = parseString();
        // The type name is compared exactly, unlike keywords, which ignore case.
        if (type != "NSDate") fail("unsupported CAST type");
        if (!consume(")")) fail("missing ')' after CAST");
        // parseNumber returns an integer or a real, so there is a number to take here. Whole
        // seconds are accepted as well: CAST(5, "NSDate").
        auto seconds = numericValue(value);
        return TAPredicateDate{*seconds};
    }

    TAPredicateValue parseNumber() {
        std::size_t start = pos_;
        if (pos_ < text_.size() && (text_[pos_] == '-' || text_[pos_] == '+')) ++pos_;
        // The scan only gathers characters that may belong to a number; from_chars judges them
        // afterwards. "1.2.3" is taken as a whole and then refused, because conversion stops at
        // the second point.
        bool real = false;
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c >= '0' && c <= '9') {
                ++pos_;
            } else if (c == '.' || c == 'e' || c == 'E') {
                real = true;
                ++pos_;
                if ((c == 'e' || c == 'E') && pos_ < text_.size() && (text_[pos_] == '-' || text_[pos_] == '+'))
                    ++pos_;
            } else {
                break;
            }
        }
        auto digits = text_.substr(start, pos_ - start);
        // from_chars accepts a leading minus but no plus.
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        if (!real) {
            std::int64_t i = 0;
            auto r = std::from_chars(digits.data(), digits.data() + digits.size(), i);
            // An integer too large for 64 bits is not an error but falls through and is read as a
            // real: 9223372036854775808 becomes about 9.22e18.
            if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) return i;
        }
        double d = 0;
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), d);
        // The whole text must be used up and the value must fit, so "1e", "-" and "1e999" all
        // fail.
        if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || digits.empty()) fail("bad number");
        return d;
    }

    std::string parseString() {
        // The caller has checked that a quote stands here. The same kind must close the string;
        // the other kind is ordinary text inside it.
        char quote = text_[pos_++];
        std::string out;
        while (true) {
            if (pos_ >= text_.size()) fail("unterminated string");
            char c = text_[pos_++];
            if (c == quote) break;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size()) fail("unterminated string");
            char e = text_[pos_++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (pos_ + 4 > text_.size()) fail("bad \\u escape");
                unsigned cp = 0;
                auto r = std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, cp, 16);
                if (r.ec != std::errc() || r.ptr != text_.data() + pos_ + 4 || cp == 0 ||
                    (cp >= 0xD800 && cp <= 0xDFFF))
                    fail("bad \\u escape");
                pos_ += 4;
                appendUTF8(out, cp);
                break;
            }
            // Any other escaped character stands for itself, which covers quotes and the
            // backslash.
            default: out += e; break;
            }
        }
        // Checked once the string is complete, so raw bytes and decoded escapes are judged
        // together.
        if (!isValidUTF8(out)) fail("string is not UTF-8");
        // A NUL, raw or escaped, cannot be written back out (\u0000 is
        // refused above) and nothing a name or comment holds contains one.
        if (out.find('\0') != std::string::npos) fail("NUL in string");
        return out;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

TAPredicate::Ptr TAPredicate::comparisonPredicate(TAExpression left, TAPredicateOperator op, TAExpression right,
                                                  unsigned options) {
    // Key paths are printed bare, so one that could not be read back is a programming error.
    TA_ASSERT(left.kind == TAExpression::Kind::Constant || isValidKeyPath(left.keyPath));
    TA_ASSERT(right.kind == TAExpression::Kind::Constant || isValidKeyPath(right.keyPath));
    auto p = std::make_shared<TAPredicate>(Kind::Comparison);
    p->left_ = std::move(left);
    p->right_ = std::move(right);
    p->operator_ = op;
    // Unknown option bits are dropped, because they would have no printed form and two predicates
    // with the same text could compare unequal.
    p->options_ = options & (TAPredicateCaseInsensitive | TAPredicateDiacriticInsensitive);
    return p;
}

TAPredicate::Ptr TAPredicate::andPredicateWithSubpredicates(std::vector<Ptr> subpredicates) {
    auto p = std::make_shared<TAPredicate>(Kind::And);
    // Checked before the list is moved in: evaluation, printing and comparison dereference each
    // part without a test. An empty list is allowed and is true for AND.
    for (auto& s : subpredicates) TA_ASSERT(s);
    p->subpredicates_ = std::move(subpredicates);
    return p;
}

TAPredicate::Ptr TAPredicate::orPredicateWithSubpredicates(std::vector<Ptr> subpredicates) {
    auto p = std::make_shared<TAPredicate>(Kind::Or);
    // As for AND, except that an empty list evaluates to false.
    for (auto& s : subpredicates) TA_ASSERT(s);
    p->subpredicates_ = std::move(subpredicates);
    return p;
}

TAPredicate::Ptr TAPredicate::notPredicateWithSubpredicate(Ptr subpredicate) {
    TA_ASSERT(subpredicate);
    auto p = std::make_shared<TAPredicate>(Kind::Not);
    // A NOT holds exactly one part; evaluation and printing rely on this when they take the front.
    p->subpredicates_.push_back(std::move(subpredicate));
    return p;
}

TAPredicate::Ptr TAPredicate::predicateWithValue(bool value) {
    return std::make_shared<TAPredicate>(value ? Kind::True : Kind::False);
}

// Throws TAPredicateFormatException when the text cannot be read, so a returned pointer always
// holds a predicate.
TAPredicate::Ptr TAPredicate::predicateWithFormat(std::string_view format) { return Parser(format).parse(); }

std::string TAPredicate::predicateFormat() const { return printPredicate(*this, false); }

bool TAPredicate::evaluateWithObject(const TAPredicateAttributeSource& object) const {
    switch (kind_) {
    case Kind::True: return true;
    case Kind::False: return false;
    case Kind::Not: return !subpredicates_.front()->evaluateWithObject(object);
    // Stops at the first part that fails, in the order written. A cheap test placed first, such as
    // one on the name, thus spares later parts their attribute reads; OR stops likewise at the
    // first part that holds.
    case Kind::And:
        for (const auto& s : subpredicates_)
            if (!s->evaluateWithObject(object)) return false;
        return true;
    case Kind::Or:
        for (const auto& s : subpredicates_)
            if (s->evaluateWithObject(object)) return true;
        return false;
    case Kind::Comparison: break;
    }
    auto lefts = valuesOf(left_, object);
    auto rights = valuesOf(right_, object);
    // IN is text containment. "text" IN name asks whether the name holds the
    // text; the search view's other form, name IN "text", means the same to
    // the metadata search, so the attribute's value is always the haystack.
    bool haystackOnLeft = left_.kind == TAExpression::Kind::KeyPath && right_.kind == TAExpression::Kind::Constant;
    // A multi-valued attribute matches when any value does, except for !=,
    // which holds only when no value is equal.
    if (operator_ == TAPredicateOperator::NotEqualTo) {
        // With the values 1 and 2, != 2 is false because one value equals it, the same answer as
        // NOT (key == 2). An absent attribute is nil here and so differs from any constant but
        // nil.
        for (const auto& l : lefts)
            for (const auto& r : rights)
                if (valuesEqual(l, r, options_)) return false;
        return true;
    }
    // One matching pair is enough, so two different values of the same attribute may satisfy the
    // two halves of a range test joined by AND.
    for (const auto& l : lefts)
        for (const auto& r : rights)
            if (holdsFor(operator_, l, r, options_, haystackOnLeft)) return true;
    return false;
}

// Compares structure and not meaning: the parts must be equal in the same order, so "a AND b"
// differs from "b AND a". Spelling that parsing drops, such as "=" for "==" or extra brackets,
// makes no difference.
bool TAPredicate::operator==(const TAPredicate& other) const {
    if (kind_ != other.kind_) return false;
    if (kind_ == Kind::Comparison)
        return left_ == other.left_ && right_ == other.right_ && operator_ == other.operator_ &&
               options_ == other.options_;
    if (subpredicates_.size() != other.subpredicates_.size()) return false;
    // The parts are dereferenced, so separately built trees compare by content and not by pointer.
    for (std::size_t i = 0; i < subpredicates_.size(); ++i)
        if (!(*subpredicates_[i] == *other.subpredicates_[i])) return false;
    return true;
}
