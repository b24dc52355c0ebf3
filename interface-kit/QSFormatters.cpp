/*
 * Judges what is typed into a field and, for numbers, also rewrites it. QSFormatter::validate runs
 * the partial check and then the final one, so a subclass normally supplies just those two.
 * QSNumberFormatter replaces validate as well, because it has to change the text and the caret;
 * qsRegroupNumber does that work without touching any field. Between keystrokes the number
 * formatter keeps the last accepted text in lastText_, and the difference from it shows what was
 * typed.
 */
#include "interface-kit/QSFormatters.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLocale>

#include "platform/files/FileOperations.h"

namespace {
constexpr const char* kTooLong = "Input is too long for this text entry field.";
constexpr const char* kNotAllowed = "Input contains characters which are not allowed for this field.";

QSFormatterCheck refusal(const char* english) { return {false, qsFormatterString(english)}; }
}  // namespace

// A text with no entry in the tables comes back as the English given, so a missing translation
// still shows a message.
QString qsFormatterString(const char* english) { return QCoreApplication::translate("QSFormatter", english); }

QValidator::State QSFormatter::validate(QString& input, int&) const {
    QSFormatterCheck partial = isPartialStringValid(input);
    if (!partial.ok) {
        if (beepsOnRefusal()) QApplication::beep();
        emit refused(partial.errorDescription);
        return Invalid;
    }
    // Only the verdict of the final check is used here; its message goes nowhere, as refused is
    // emitted for the partial check alone.
    return finalCheck(input).ok ? Acceptable : Intermediate;
}

QSFormatterCheck QSMaxCharsFormatter::isPartialStringValid(const QString& text) const {
    return isTooLong(text) ? refusal(kTooLong) : QSFormatterCheck{};
}

QSFormatterCheck QSMaxCharsFormatter::finalCheck(const QString& text) const {
    return {!isTooLong(text), {}};
}

QSFormatterCheck QSFilenameFormatter::isPartialStringValid(const QString& text) const {
    if (text.contains(u'/')) return refusal("Filenames may not contain the character \"/\".");
    if (text.contains(u':')) return refusal("Filenames may not contain the character \":\".");
    // The limit is counted through the lengthOf override, in UTF-8 bytes: 128 times "é" makes 256
    // bytes and is refused, though it is only 128 characters.
    return QSMaxCharsFormatter::isPartialStringValid(text);
}

QSFormatterCheck QSFilenameFormatter::finalCheck(const QString& text) const {
    // While typing, "" and "." are on the way to a name; at the end they are none.
    const QByteArray bytes = text.toUtf8();
    bool ok = !isTooLong(text) && !text.contains(u':') &&
              tamo::files::isSafePathComponent(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    return {ok, {}};
}

// Works on whole code points, so a character stored as a surrogate pair counts as one. The
// returned function owns its copy of the set.
QSCharacterSetFormatter::CharacterSet QSCharacterSetFormatter::characterSetWithCharacters(const QString& characters) {
    return [set = characters.toUcs4()](char32_t c) { return set.contains(c); };
}

// Without a set no character is allowed, yet an empty text passes because there is nothing to
// test.
bool QSCharacterSetFormatter::allAllowed(const QString& text) const {
    for (char32_t c : text.toUcs4())
        if (!characterSet_ || !characterSet_(c)) return false;
    return true;
}

QSFormatterCheck QSCharacterSetFormatter::isPartialStringValid(const QString& text) const {
    if (isTooLong(text)) return refusal(kTooLong);
    if (!allAllowed(text)) return refusal(kNotAllowed);
    return {};
}

QSFormatterCheck QSCharacterSetFormatter::finalCheck(const QString& text) const {
    if (isTooLong(text)) return {false, {}};
    if (!allAllowed(text)) return refusal(kNotAllowed);
    return {};
}

QSNumberRegrouping qsRegroupNumber(const QSNumberEdit& edit, QChar decimalSeparator, QChar thousandsSeparator) {
    QSNumberRegrouping out;
    const QString& text = edit.text;
    int caretIn = std::clamp(edit.caret, 0, int(text.size()));
    int start = std::clamp(edit.typedStart, 0, caretIn);
    QString typed = text.mid(start, caretIn - start);
    // Only the typed part is tested. Separators are let through so that a pasted "1,234" is
    // accepted.
    for (QChar c : typed)
        if (!c.isDigit() && c != decimalSeparator && c != thousandsSeparator) {
            out.errorDescription = qsFormatterString("\"%1\" is not valid here").arg(typed);
            return out;
        }
    int firstDecimal = int(text.indexOf(decimalSeparator));
    if (firstDecimal >= 0 && firstDecimal != text.size() - 1 && text.indexOf(decimalSeparator, firstDecimal + 1) >= 0) {
        out.errorDescription = qsFormatterString("\"%1\" can't appear more than once here").arg(decimalSeparator);
        return out;
    }

    // Take the grouping out (and stray white space), keeping the caret on its character.
    int caret = caretIn;
    QString digits;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == thousandsSeparator || text[i].isSpace()) {
            if (i < caretIn) --caret;
            continue;
        }
        digits += text[i];
    }

    // n becomes the index of the last digit before the decimal separator, so decimals are never
    // grouped.
    int n = int(digits.size()) - 1;
    if (int d = int(digits.indexOf(decimalSeparator)); d >= 0) {
        n = d - 1;
        while (n >= 0 && !digits[n].isDigit()) --n;
    }
    // p is where a separator after digit i would go, counting those already inserted. For
    // "1234567" n is 6: i = 0 inserts at 1, i = 3 inserts at 5, giving "1,234,567".
    if (n >= 1) {
        int p = 1;
        for (int i = 0; i < n; ++i) {
            if ((n - i) % 3 == 0) {
                digits.insert(p, thousandsSeparator);
                // A backward delete just after a separator leaves the caret before it.
                bool keep = edit.isDelete && caret < digits.size() && digits[caret] == thousandsSeparator;
                // Deleting the 4 of "1,234,567" leaves the caret at 3 in "123567". The new
                // separator lands at 3 too, and the caret stays before it; after typing it would
                // move to 4.
                if (p <= caret && !keep) ++caret;
                ++p;
            }
            ++p;
        }
    }
    out.accepted = true;
    out.text = digits;
    out.caret = caret;
    return out;
}

QSNumberFormatter::QSNumberFormatter(QObject* parent)
    : QSNumberFormatter(QLocale().decimalPoint().front(), QLocale().groupSeparator().front(), parent) {}

QSNumberFormatter::QSNumberFormatter(QChar decimalSeparator, QChar thousandsSeparator, QObject* parent)
    : QSFormatter(parent), decimalSeparator_(decimalSeparator), thousandsSeparator_(thousandsSeparator) {}

QValidator::State QSNumberFormatter::validate(QString& input, int& pos) const {
    // The keystroke began where the text before it and the proposed text part.
    int common = 0;
    while (common < lastText_.size() && common < input.size() && lastText_[common] == input[common]) ++common;
    // With "1,234" before and "1,2534" proposed at caret 4, the common start is 3 and the typed
    // part is "5". A shorter text counts as a backward delete.
    QSNumberRegrouping r = qsRegroupNumber({input, std::min(common, pos), pos, input.size() < lastText_.size()},
                                           decimalSeparator_, thousandsSeparator_);
    if (!r.accepted) {
        emit refused(r.errorDescription);
        return Invalid;
    }
    input = r.text;
    pos = r.caret;
    lastText_ = r.text;
    return finalCheck(input).ok ? Acceptable : Intermediate;
}

QSFormatterCheck QSNumberFormatter::isPartialStringValid(const QString& text) const {
    QSNumberRegrouping r = qsRegroupNumber({text, 0, int(text.size()), false}, decimalSeparator_, thousandsSeparator_);
    return {r.accepted, r.errorDescription};
}

QSFormatterCheck QSNumberFormatter::finalCheck(const QString& text) const {
    QString plain = text;
    // Grouping must go first. With "." grouping and "," decimal, "1.234,5" becomes "1234,5" and
    // then "1234.5"; the other order would strip the decimal point as well. An empty text does not
    // parse, so it stays Intermediate.
    plain.remove(thousandsSeparator_);
    plain.replace(decimalSeparator_, u'.');
    bool ok = false;
    QLocale::c().toDouble(plain, &ok);
    return {ok, {}};
}
