/*
 * Checks the helpers for colors, windows, splitters, images and text, mostly by comparing computed
 * geometry with numbers worked out by hand. The rectangles and points of the QS types have their
 * origin at the lower left with y growing upward, whereas pixels read from a QImage count from the
 * top, so the same corner has different coordinates in the two kinds of check. The text tests work
 * on real documents and views to see which images, attributes and scroll positions survive.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QSplitterHandle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextImageFormat>
#include <QUrl>

#include "interface-kit/QSImageAdditions.h"
#include "interface-kit/QSTextAdditions.h"
#include "interface-kit/QSWindowAdditions.h"

namespace {

TEST(QSColorAdditions, FadeScalesSaturationByTheClampedFraction) {
    QColor c = QColor::fromHsvF(0.5f, 0.8f, 0.7f, 0.9f);
    // The saturation is multiplied by one minus the fraction: 0.8 * (1 - 0.25) = 0.6. Fractions
    // are first held to 0 to 1, so 1.5 removes all color and -1 changes nothing.
    struct Case {
        float fraction, saturation;
    } cases[] = {{0.25f, 0.6f}, {1.5f, 0.0f}, {-1.0f, 0.8f}, {0.0f, 0.8f}};
    for (const auto& k : cases) {
        QColor f = qs_fadeBy(c, k.fraction);
        EXPECT_NEAR(f.hsvSaturationF(), k.saturation, 0.01) << k.fraction;
        // The hue survives even when the saturation drops to 0.
        EXPECT_NEAR(f.hsvHueF(), 0.5, 0.01);
        EXPECT_NEAR(f.valueF(), 0.7, 0.01);
        EXPECT_NEAR(f.alphaF(), 0.9, 0.01);
    }
}

TEST(QSWindowAdditions, GrowKeepsTheTopEdgeAndFadeTakesFortyOneSteps) {
    // Growing by 50 lowers the bottom from 300 to 250, so the top stays at 300 + 200 = 250 + 250 =
    // 500.
    EXPECT_EQ(qs_frameForChangedWidth({10, 300, 400, 200}, 100, 50), (QSRect{10, 250, 500, 250}));
    EXPECT_NEAR(qsFadeOutIncrement(2.0), 1.0 / 41, 1e-12);

    QSRect visible{0, 40, 1000, 700}, frame{300, 300, 200, 100};
    // The visible area reaches up to 40 + 700 = 740, so a window 100 high starts at 640. On the
    // right, x is 1000 - 200 = 800. An unknown corner such as 9 gives the plain origin, not the
    // visible area's own lower edge at 40.
    EXPECT_EQ(qsFrameInCorner(frame, visible, 1), (QSRect{0, 640, 200, 100}));
    EXPECT_EQ(qsFrameInCorner(frame, visible, 2), (QSRect{800, 640, 200, 100}));
    EXPECT_EQ(qsFrameInCorner(frame, visible, 9), (QSRect{0, 0, 200, 100}));
}

TEST(QSWindowAdditions, GoToCornerPlacesTheWindowOnThePrimaryScreen) {
    QWidget window;
    window.resize(200, 100);
    window.show();
    qs_goToCorner(&window, 2);
    QSRect visible = qsScreenVisibleFrames().front();
    QSRect f = qsWindowFrame(&window);
    EXPECT_EQ(qsMaxX(f), qsMaxX(visible));
    EXPECT_EQ(qsMaxY(f), qsMaxY(visible));
}

TEST(QSWindowAdditions, SplittersGiveFixedPartsTheirSizeAndOfferOnlyHandlesThatMove) {
    struct Case {
        const char* name;
        std::vector<int> fixed;  // -1: the part can change
        std::vector<bool> handles;  // after the first part
    };
    // A handle is offered only if some part on each side of it can change. In 28, -1, 30, -1 the
    // first handle has only the fixed 28 before it, while the other two have a flexible part both
    // before and after.
    const std::vector<Case> cases = {
        {"one flexible part among fixed ones", {28, 30, -1, 0}, {false, false, false}},
        {"two flexible parts", {28, -1, 30, -1}, {false, true, true}},
        {"nothing can change", {28, 30}, {false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSSplitter split(Qt::Vertical);
        for (int f : c.fixed) {
            auto* part = new QWidget;
            if (f >= 0) part->setFixedHeight(f);
            split.addWidget(part);
        }
        split.resize(200, 400);
        split.show();
        // Equal shares, 100 each for four parts, are wrong for every fixed part, so the call below
        // has real work to do.
        split.setSizes(QList<int>(int(c.fixed.size()), 400 / int(c.fixed.size())));
        qsFitSplitterToFixedParts(&split);
        for (int i = 0; i < split.count(); ++i) {
            if (c.fixed[std::size_t(i)] >= 0) {
                EXPECT_EQ(split.sizes()[i], c.fixed[std::size_t(i)]) << i;
            }
            // Handle i lies before part i; the one at index 0 is never shown by QSplitter, so the
            // expectations start at the second part.
            if (i > 0) {
                bool offered = c.handles[std::size_t(i - 1)];
                EXPECT_EQ(split.handle(i)->isEnabled(), offered) << i;
                EXPECT_EQ(split.handle(i)->height() > 0, offered) << i;
            }
        }
    }
}

TEST(QSImageAdditions, CascadePositions) {
    // The origins run from upper left to lower right in equal steps: 16 / 2 = 8 for three images,
    // 16 / 4 = 4 for five. More than five images still get five places.
    EXPECT_EQ(qsCascadedImageOrigins(3), (std::vector<QSPoint>{{0, 16}, {8, 8}, {16, 0}}));
    auto seven = qsCascadedImageOrigins(7);
    ASSERT_EQ(seven.size(), 5u);
    EXPECT_EQ(seven[1], (QSPoint{4, 12}));
    EXPECT_EQ(seven[4], (QSPoint{16, 0}));
    EXPECT_EQ(qsCascadedImageOrigins(2)[1], (QSPoint{16, 0}));
}

QImage filled(int w, int h, QColor c) {
    QImage i(w, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialized memory, so it must be filled before its pixels are
    // compared.
    i.fill(c);
    return i;
}

TEST(QSImageAdditions, BadgesSitInALowerCornerAndTallImagesGetAMargin) {
    // On a square image the badge lies inside the canvas, at x = 32 - 16 = 16. The image taller
    // than wide gets a margin as wide as the badge, 32 + 10 = 42, and with the badge on the left
    // it moves right by 10 to make room.
    auto square = qsBadgeLayout({32, 32}, {16, 16}, true);
    EXPECT_EQ(square.canvas, (QSSize{32, 32}));
    EXPECT_EQ(square.badgeOrigin, (QSPoint{16, 0}));
    auto tall = qsBadgeLayout({32, 48}, {10, 10}, false);
    EXPECT_EQ(tall.canvas, (QSSize{42, 48}));
    EXPECT_EQ(tall.imageOrigin, (QSPoint{10, 0}));
    EXPECT_EQ(tall.badgeOrigin, (QSPoint{0, 0}));

    // Drawn: the badge covers the lower right, the rest is the image.
    QImage out = qs_badgeWithImage(filled(32, 32, Qt::red), filled(16, 16, Qt::green), true);
    EXPECT_EQ(out.size(), QSize(32, 32));
    EXPECT_EQ(out.pixelColor(31, 31), QColor(Qt::green));  // Qt's bottom right
    EXPECT_EQ(out.pixelColor(31, 0), QColor(Qt::red));
    EXPECT_EQ(out.pixelColor(0, 31), QColor(Qt::red));

    // No badge: the image itself.
    QImage same = qs_badgeWithImage(filled(8, 8, Qt::red), QImage());
    EXPECT_EQ(same.size(), QSize(8, 8));
}

TEST(QSTextAdditions, FirstLineIsCutWithAnEllipsisThatEndsAtTheRightEdge) {
    QFont font = QApplication::font();
    QString wide = QString(60, u'W');
    auto cut = qsFitFirstLine(wide, font, 100);
    EXPECT_TRUE(cut.ellipsis);
    EXPECT_LT(cut.text.size(), wide.size());
    EXPECT_LE(cut.width, 100);

    auto fits = qsFitFirstLine("ab", font, 1000);
    EXPECT_FALSE(fits.ellipsis);
    EXPECT_EQ(fits.text, "ab");
    auto goesOn = qsFitFirstLine("ab\ncd", font, 1000);  // fits, but the text goes on
    EXPECT_TRUE(goesOn.ellipsis);
    EXPECT_EQ(goesOn.text, "ab");

    QImage canvas(200, 40, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&canvas);
    QPointF at = qs_drawInRectangle(p, wide, font, QRectF(20, 0, 100, 40), 1, false);
    // The rectangle is 100 wide, the same limit given to qsFitFirstLine above, so that width
    // applies here too: the right edge is 20 + 100 = 120.
    EXPECT_NEAR(at.x() + cut.width, 120, 1e-9);  // right aligned: "..." ends at the rectangle's edge
}

// Counts image fragments and also expects the document to hold the picture behind each name, since
// a format without its resource would draw nothing.
int imageCount(const QTextDocument& doc) {
    int n = 0;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat()) {
                ++n;
                EXPECT_FALSE(doc.resource(QTextDocument::ImageResource,
                                          QUrl(it.fragment().charFormat().toImageFormat().name()))
                                 .isNull());
            }
    return n;
}

TEST(QSTextAdditions, RichTextKeepsOrDropsImagesAsAsked) {
    QTextDocument source;
    source.setHtml("<b>bold</b> text");
    QTextDocument pictured;
    pictured.addResource(QTextDocument::ImageResource, QUrl("pic"), filled(4, 4, Qt::blue));
    QTextCursor(&pictured).insertImage("pic");

    QTextEdit view;
    qs_setStringValue(&view, "middle");
    qs_prependAttributedString(&view, pictured);  // images kept
    qs_appendAttributedString(&view, source);      // images dropped, attributes kept
    EXPECT_EQ(imageCount(*view.document()), 1);
    EXPECT_TRUE(qs_richTextData(&view).contains("font-weight"));
    // Only the end is compared, because the prepended image takes up a character of its own at the
    // start.
    EXPECT_TRUE(QString::fromStdString(qs_stringValue(&view)).endsWith("middlebold text"));

    auto copy = qs_attributedStringValue(&view);
    EXPECT_EQ(imageCount(*copy), 0);
    EXPECT_EQ(copy->toPlainText(), "middlebold text");

    QTextEdit other;
    // The picture has to travel inside the data, as the new document shares no resources with the
    // first view; imageCount checks that it arrived.
    auto full = qs_documentFromRichTextData(qs_richTextDataWithAttachments(&view));
    qs_setAttributedStringValue(&other, *full);
    EXPECT_EQ(imageCount(*other.document()), 1);
    // characterCount() includes the final paragraph separator, which is not part of the text.
    EXPECT_EQ(qs_fullRange(&other), (QSCharacterRange{0, other.document()->characterCount() - 1}));
}

TEST(QSTextAdditions, AppendingFollowsTheEndOnlyWhenTheViewWasThere) {
    QTextEdit view;
    view.resize(200, 80);
    view.show();
    // Forty lines overflow the 80 pixel height; without a scroll range, top and end would be the
    // same position.
    for (int i = 0; i < 40; ++i) qs_appendString(&view, "line\n");
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(bar->maximum());
    qs_appendStringAndSmartScroll(&view, "more\nand more\n");
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_GT(bar->maximum(), 0);

    bar->setValue(0);
    qs_appendStringAndSmartScroll(&view, "unseen\n");
    EXPECT_EQ(bar->value(), 0);
}

}  // namespace
