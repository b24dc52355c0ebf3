// Checks on what the user types into a text field, as QValidators: a length
// limit, file names, allowed characters, and numbers regrouped while typed.
//
// Each check has two steps: the partial check sees the whole proposed text
// while typing (a refusal keeps the field as it was: Invalid); the final
// check sees the text when editing ends (a refusal: Intermediate, so the
// field does not finish). A refusal while typing beeps (except for numbers)
// and announces its message through `refused`; the messages are looked up
// in the string tables under their English text. Main thread only.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>

#include <QValidator>

struct QSFormatterCheck {
    bool ok = true;
    QString errorDescription;  // empty when there is none
};

class QSFormatter : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    virtual QSFormatterCheck isPartialStringValid(const QString& text) const = 0;
    virtual QSFormatterCheck finalCheck(const QString& text) const = 0;
    State validate(QString& input, int& pos) const override;
    // Beeps for refused keystrokes.
    virtual bool beepsOnRefusal() const { return true; }

signals:
    void refused(const QString& errorDescription) const;
};

// The text of a message in the application's string tables.
QString qsFormatterString(const char* english);

class QSMaxCharsFormatter : public QSFormatter {
    Q_OBJECT
public:
    explicit QSMaxCharsFormatter(std::uint32_t maxChars = 0, QObject* parent = nullptr)
        : QSFormatter(parent), maxChars_(maxChars) {}
    std::uint32_t maxChars() const { return maxChars_; }
    void setMaxChars(std::uint32_t maxChars) { maxChars_ = maxChars; }

    // Zero means no limit, in both checks.
    QSFormatterCheck isPartialStringValid(const QString& text) const override;
    QSFormatterCheck finalCheck(const QString& text) const override;

protected:
    // The length the limit is counted in: characters.
    virtual std::size_t lengthOf(const QString& text) const { return std::size_t(text.size()); }
    bool isTooLong(const QString& text) const { return maxChars_ != 0 && lengthOf(text) > maxChars_; }

private:
    std::uint32_t maxChars_;
};

// A file name for this system: no "/" (nor ":", which Mac users cannot
// type in the Finder), at most 255 bytes of UTF-8, and when editing ends one
// whole name ("", "." and ".." are not).
class QSFilenameFormatter : public QSMaxCharsFormatter {
    Q_OBJECT
public:
    explicit QSFilenameFormatter(QObject* parent = nullptr) : QSMaxCharsFormatter(255, parent) {}
    QSFormatterCheck isPartialStringValid(const QString& text) const override;
    QSFormatterCheck finalCheck(const QString& text) const override;

protected:
    std::size_t lengthOf(const QString& text) const override { return std::size_t(text.toUtf8().size()); }
};

class QSCharacterSetFormatter : public QSFormatter {
    Q_OBJECT
public:
    using CharacterSet = std::function<bool(char32_t)>;
    explicit QSCharacterSetFormatter(CharacterSet characterSet, QObject* parent = nullptr)
        : QSFormatter(parent), characterSet_(std::move(characterSet)) {}
    // The set of exactly these characters.
    static CharacterSet characterSetWithCharacters(const QString& characters);

    std::int32_t maxChars() const { return maxChars_; }
    // Zero or below means no limit.
    void setMaxChars(std::int32_t maxChars) { maxChars_ = maxChars; }

    QSFormatterCheck isPartialStringValid(const QString& text) const override;
    QSFormatterCheck finalCheck(const QString& text) const override;

private:
    bool isTooLong(const QString& text) const { return maxChars_ > 0 && text.size() > maxChars_; }
    bool allAllowed(const QString& text) const;

    CharacterSet characterSet_;
    std::int32_t maxChars_ = INT32_MAX;
};

// Regrouping a number as it is typed.
struct QSNumberEdit {
    QString text;          // the proposed text
    int typedStart = 0;    // where the selection began before the keystroke
    int caret = 0;         // the proposed caret
    bool isDelete = false; // the keystroke deleted backwards
};
struct QSNumberRegrouping {
    bool accepted = false;  // false: the keystroke is refused, the field unchanged
    QString text;
    int caret = 0;
    QString errorDescription;
};
QSNumberRegrouping qsRegroupNumber(const QSNumberEdit& edit, QChar decimalSeparator, QChar thousandsSeparator);

class QSNumberFormatter : public QSFormatter {
    Q_OBJECT
public:
    // The separators of the user's locale.
    explicit QSNumberFormatter(QObject* parent = nullptr);
    QSNumberFormatter(QChar decimalSeparator, QChar thousandsSeparator, QObject* parent = nullptr);

    QString localizedDecimalSeparatorString() const { return decimalSeparator_; }
    QString localizedThousandsSeparatorString() const { return thousandsSeparator_; }

    // Regroups the text in place, moving the caret with it.
    State validate(QString& input, int& pos) const override;
    QSFormatterCheck isPartialStringValid(const QString& text) const override;
    QSFormatterCheck finalCheck(const QString& text) const override;
    bool beepsOnRefusal() const override { return false; }

private:
    QChar decimalSeparator_, thousandsSeparator_;
    mutable QString lastText_;  // the field's text before the keystroke
};
