/*
 * Moves text between strings, QTextDocument and QTextEdit, with UTF-8 HTML as the carrier for rich
 * text, and measures or draws text. Writing either drops the images or inlines them as base64 PNG
 * data URLs; reading turns such URLs back into document resources before the text is inserted. The
 * rich-text calls on a view go through these same write and read steps. The drawing side cuts a
 * text to one line and reports its width, which the placement then relies on.
 */
#include "interface-kit/QSTextAdditions.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <QBuffer>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTextImageFormat>
#include <QUrl>

#include "foundation/QSFormatterFactory.h"

// Clamps instead of wrapping: 3,000,000,000 becomes 2,147,483,647, where a bare cast to int could
// turn negative.
int qsPluralOf(std::size_t n) { return int(std::min<std::size_t>(n, std::size_t(std::numeric_limits<int>::max()))); }

QString qsCountText(std::size_t n) {
    return qstr(QSFormatterFactory::formatLongLong(
        std::int64_t(std::min<std::size_t>(n, std::size_t(std::numeric_limits<std::int64_t>::max())))));
}

namespace {

constexpr auto kDataUrlPrefix = "data:image/png;base64,";

// Calls fn(cursor selecting the image, its format) for every image of the document.
template <typename Fn>
void forEachImage(QTextDocument& doc, Fn fn) {
    // fn may change the format of its selection but not the length of the text, because the walk
    // goes on from the same block afterwards.
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || !fragment.charFormat().isImageFormat()) continue;
            QTextCursor c(&doc);
            c.setPosition(fragment.position());
            c.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            fn(c, fragment.charFormat().toImageFormat());
        }
}

QImage imageOf(const QTextDocument& doc, const QString& name) {
    QVariant v = doc.resource(QTextDocument::ImageResource, QUrl(name));
    if (v.canConvert<QImage>()) return v.value<QImage>();
    return {};
}

QString toDataUrl(const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(kDataUrlPrefix) + QString::fromLatin1(png.toBase64());
}

}  // namespace

QByteArray qs_toRichTextData(const QTextDocument& text) {
    std::unique_ptr<QTextDocument> copy(text.clone());
    // Removing changes the positions, so images are taken out from the last one back.
    std::vector<std::pair<int, int>> spans;
    forEachImage(*copy, [&](QTextCursor& c, const QTextImageFormat&) { spans.push_back({c.anchor(), c.position()}); });
    // With images at 3 and 7, taking out 7 first leaves 3 valid; the other way round the second
    // span would be off by one.
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
        QTextCursor c(copy.get());
        c.setPosition(it->first);
        c.setPosition(it->second, QTextCursor::KeepAnchor);
        c.removeSelectedText();
    }
    return copy->toHtml().toUtf8();
}

QByteArray qs_toRichTextDataWithAttachments(const QTextDocument& text) {
    std::unique_ptr<QTextDocument> copy(text.clone());
    forEachImage(*copy, [&](QTextCursor& c, QTextImageFormat format) {
        // An image already inlined carries its own data and stays as it is; one whose resource
        // can't be found below also keeps its name.
        if (format.name().startsWith(QLatin1String(kDataUrlPrefix))) return;
        QImage image = imageOf(text, format.name());
        if (image.isNull()) return;
        format.setName(toDataUrl(image));
        c.setCharFormat(format);
    });
    return copy->toHtml().toUtf8();
}

void qs_insertRichTextData(QTextCursor& cursor, const QByteArray& data) {
    QTextDocument parsed;
    parsed.setHtml(QString::fromUtf8(data));
    // Inlined images become resources of the receiving document under their own names.
    if (QTextDocument* target = cursor.document())
        forEachImage(parsed, [&](QTextCursor&, const QTextImageFormat& format) {
            if (!format.name().startsWith(QLatin1String(kDataUrlPrefix))) return;
            // Skips the 22 characters of the prefix. Data that does not decode gives a null image
            // and adds no resource.
            QByteArray png = QByteArray::fromBase64(format.name().mid(int(strlen(kDataUrlPrefix))).toLatin1());
            QImage image = QImage::fromData(png, "PNG");
            if (!image.isNull()) target->addResource(QTextDocument::ImageResource, QUrl(format.name()), image);
        });
    cursor.insertFragment(QTextDocumentFragment(&parsed));
}

std::unique_ptr<QTextDocument> qs_documentFromRichTextData(const QByteArray& data) {
    auto doc = std::make_unique<QTextDocument>();
    QTextCursor c(doc.get());
    qs_insertRichTextData(c, data);
    return doc;
}

QSCharacterRange qs_fullRange(const QTextEdit* view) {
    // The count includes the final paragraph separator: "abc" counts 4 and gives 3, an empty
    // document counts 1 and gives 0.
    return {0, view->document()->characterCount() - 1};
}

std::string qs_stringValue(const QTextEdit* view) { return view->toPlainText().toStdString(); }

void qs_setStringValue(QTextEdit* view, const std::string& text) {
    QTextCharFormat format;
    // Read before clear(), which can reset the current character format and with it the font.
    format.setFont(view->currentFont());
    view->clear();
    QTextCursor c(view->document());
    c.insertText(QString::fromStdString(text), format);
}

std::unique_ptr<QTextDocument> qs_attributedStringValue(const QTextEdit* view) {
    // The round trip through HTML gives the caller a document of its own, without the images.
    return qs_documentFromRichTextData(qs_toRichTextData(*view->document()));
}

void qs_setAttributedStringValue(QTextEdit* view, const QTextDocument& text) {
    // The view is emptied before text is read, so text must not be the view's own document.
    view->clear();
    QTextCursor c(view->document());
    qs_insertRichTextData(c, qs_toRichTextDataWithAttachments(text));
}

QByteArray qs_richTextData(const QTextEdit* view) { return qs_toRichTextData(*view->document()); }
QByteArray qs_richTextDataWithAttachments(const QTextEdit* view) {
    return qs_toRichTextDataWithAttachments(*view->document());
}

namespace {
QTextCursor cursorAt(QTextEdit* view, QTextCursor::MoveOperation where) {
    QTextCursor c(view->document());
    c.movePosition(where);
    return c;
}

// Runs the change, then keeps the end in view when it was in view before.
template <typename Fn>
void smartScroll(QTextEdit* view, Fn change) {
    QScrollBar* bar = view->verticalScrollBar();
    // Taken before the change, which can raise the maximum: at 300 of 300 the view follows to 340,
    // at 120 of 300 it stays. A text that fits has 0 of 0 and counts as at the end.
    bool atEnd = bar->value() >= bar->maximum();
    change();
    if (atEnd) {
        view->setTextCursor(cursorAt(view, QTextCursor::End));
        view->ensureCursorVisible();
        bar->setValue(bar->maximum());
    }
}
}  // namespace

void qs_appendString(QTextEdit* view, const std::string& text) {
    cursorAt(view, QTextCursor::End).insertText(QString::fromStdString(text));
}

void qs_prependString(QTextEdit* view, const std::string& text) {
    cursorAt(view, QTextCursor::Start).insertText(QString::fromStdString(text));
}

void qs_appendAttributedString(QTextEdit* view, const QTextDocument& text) {
    QTextCursor c = cursorAt(view, QTextCursor::End);
    qs_insertRichTextData(c, qs_toRichTextData(text));
}

void qs_prependAttributedString(QTextEdit* view, const QTextDocument& text) {
    QTextCursor c = cursorAt(view, QTextCursor::Start);
    qs_insertRichTextData(c, qs_toRichTextDataWithAttachments(text));
}

void qs_appendStringAndSmartScroll(QTextEdit* view, const std::string& text) {
    smartScroll(view, [&] { qs_appendString(view, text); });
}

void qs_appendAttributedStringAndSmartScroll(QTextEdit* view, const QTextDocument& text) {
    smartScroll(view, [&] { qs_appendAttributedString(view, text); });
}

QSFittedLine qsFitFirstLine(const QString& text, const QFont& font, double width) {
    QFontMetricsF metrics(font);
    QSFittedLine out;
    out.lineHeight = metrics.height();
    out.ellipsisWidth = metrics.horizontalAdvance(QStringLiteral("..."));
    qsizetype end = text.size();
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text[i] == u'\n' || text[i] == u'\r' || text[i] == QChar::LineSeparator ||
            text[i] == QChar::ParagraphSeparator) {
            end = i;
            break;
        }
    QString line = text.left(end);
    double lineWidth = metrics.horizontalAdvance(line);
    bool wraps = end < text.size();
    if (lineWidth <= width && !wraps) {
        out.text = line;
        out.width = lineWidth;
        return out;
    }
    // More lines follow, so dots are owed even though this line fits: 20 wide with dots of 9 gives
    // 29. A text that starts with a line break comes out as dots alone.
    if (lineWidth <= width && lineWidth + out.ellipsisWidth <= width) {
        out.text = line;
        out.ellipsis = true;
        out.width = lineWidth + out.ellipsisWidth;
        return out;
    }
    // The character under a horizontal position: the first whose right edge passes it.
    auto characterUnder = [&](double x) {
        // Measures the whole prefix each time, so kerning counts; a negative x gives 0.
        qsizetype i = 0;
        while (i < line.size() && metrics.horizontalAdvance(line.left(i + 1)) <= x) ++i;
        return i;
    };
    // With 8 per character and dots of 10, a width of 50 leaves 40 and keeps five characters, 50
    // in total. A width of 12 leaves 2, room for no character, so the dots are given up and the
    // cut is made at the full width, keeping one.
    qsizetype cut = characterUnder(width - out.ellipsisWidth);
    out.ellipsis = cut > 0;
    if (!out.ellipsis) cut = characterUnder(width);
    out.text = line.left(cut);
    out.width = metrics.horizontalAdvance(out.text) + (out.ellipsis ? out.ellipsisWidth : 0);
    return out;
}

QPointF qs_drawInRectangle(QPainter& painter, const QString& text, const QFont& font, const QRectF& rect,
                           int alignment, bool verticallyCentered) {
    if (text.isEmpty()) return rect.topLeft();
    QSFittedLine line = qsFitFirstLine(text, font, rect.width());
    // 1 is right, 2 is centred, anything else left: a line of 40 in a rectangle at 10, 100 wide,
    // starts at 70, 40 or 10.
    double x = alignment == 1   ? rect.x() + rect.width() - line.width
               : alignment == 2 ? rect.x() + rect.width() / 2 - line.width / 2
                                : rect.x();
    double y = verticallyCentered ? rect.y() + rect.height() / 2 - line.lineHeight / 2 : rect.y();
    // Dots alone still need drawing; only a result with neither text nor dots stops here, and the
    // caller still gets the position.
    if (line.text.isEmpty() && !line.ellipsis) return {x, y};
    painter.save();
    painter.setFont(font);
    double ascent = QFontMetricsF(font).ascent();
    // drawText takes the baseline, so the ascent is added to the top of the line.
    painter.drawText(QPointF(x, y + ascent), line.text);
    if (line.ellipsis) painter.drawText(QPointF(x + line.width - line.ellipsisWidth, y + ascent), QStringLiteral("..."));
    painter.restore();
    return {x, y};
}

double qsTextHeightForWidth(const QString& text, const QFont& font, double width, bool rich) {
    QTextDocument doc;
    // The default margin of 4 on each side would add 8 to the height and narrow the wrapping
    // width.
    doc.setDocumentMargin(0);
    doc.setDefaultFont(font);
    if (rich)
        doc.setHtml(text);
    else
        doc.setPlainText(text);
    doc.setTextWidth(width);
    return doc.size().height();
}
