// Rich-text and text-view operations of the kit. Rich text is a
// QTextDocument and travels as HTML: plain rich data (images dropped, where
// the other platform used RTF) or rich data with its images inlined as data
// URLs (where it used RTFD). Main thread only for text views and drawing.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <QByteArray>
#include <QFont>
#include <QRectF>
#include <QString>

// Our UTF-8 text as Qt's: the one conversion the windows use.
inline QString qstr(const std::string& s) { return QString::fromStdString(s); }

// A counted text's two numbers, as in
//   tr("%1 item(s)", nullptr, qsPluralOf(n)).arg(qsCountText(n)):
// the one that picks the plural form from the catalogue (the count, held to
// what an int takes), and the count as the user's locale writes it.
int qsPluralOf(std::size_t n);
QString qsCountText(std::size_t n);

class QPainter;
class QTextCursor;
class QTextDocument;
class QTextEdit;

// The whole document as HTML in UTF-8, its images left out.
QByteArray qs_toRichTextData(const QTextDocument& text);
// The whole document as HTML in UTF-8 with its images inside.
QByteArray qs_toRichTextDataWithAttachments(const QTextDocument& text);
// A new document read from rich data of either kind.
std::unique_ptr<QTextDocument> qs_documentFromRichTextData(const QByteArray& data);
// Inserts rich data of either kind at the cursor, images included.
void qs_insertRichTextData(QTextCursor& cursor, const QByteArray& data);

struct QSCharacterRange {
    int location = 0, length = 0;
    friend bool operator==(const QSCharacterRange&, const QSCharacterRange&) = default;
};
QSCharacterRange qs_fullRange(const QTextEdit* view);
std::string qs_stringValue(const QTextEdit* view);
// Replaces the text, in the view's current font and nothing else.
void qs_setStringValue(QTextEdit* view, const std::string& text);
// The text as a new document, its images left out.
std::unique_ptr<QTextDocument> qs_attributedStringValue(const QTextEdit* view);
void qs_setAttributedStringValue(QTextEdit* view, const QTextDocument& text);
QByteArray qs_richTextData(const QTextEdit* view);
QByteArray qs_richTextDataWithAttachments(const QTextEdit* view);
void qs_appendString(QTextEdit* view, const std::string& text);
void qs_prependString(QTextEdit* view, const std::string& text);
// Appends as plain rich data (images dropped).
void qs_appendAttributedString(QTextEdit* view, const QTextDocument& text);
// Prepends with the images kept.
void qs_prependAttributedString(QTextEdit* view, const QTextDocument& text);
// Appends and, when the view was scrolled to its end, keeps the end in view;
// otherwise the scroll position stays where the user left it.
void qs_appendStringAndSmartScroll(QTextEdit* view, const std::string& text);
void qs_appendAttributedStringAndSmartScroll(QTextEdit* view, const QTextDocument& text);

// The first line of a text fitted into a width, as drawn into a rectangle:
// cut and ended with "..." when it is too wide or the text goes on.
struct QSFittedLine {
    QString text;           // what is drawn, "..." excluded
    bool ellipsis = false;  // whether "..." follows
    double width = 0;       // drawn width, "..." included
    double ellipsisWidth = 0;
    double lineHeight = 0;
};
QSFittedLine qsFitFirstLine(const QString& text, const QFont& font, double width);
// Alignment: 1 right, 2 centre, anything else left. `rect` is in the
// painter's coordinates; the line's top is the rectangle's top unless centred.
// Answers the point where the line was drawn.
QPointF qs_drawInRectangle(QPainter& painter, const QString& text, const QFont& font, const QRectF& rect,
                           int alignment, bool verticallyCentered);

// The height of a text laid out at a width (rich text when `rich`), the one
// measurement the kit's self-sizing layouts use.
double qsTextHeightForWidth(const QString& text, const QFont& font, double width, bool rich = false);
