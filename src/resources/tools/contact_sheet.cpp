// Draws every embedded picture on one canvas for reviewing the artwork:
//
//   nyra_contact_sheet <output.png>
//
// Pictures are read back from the resources, so the sheet shows what the executable carries.
// Each appears at its natural size on a checkerboard (to show its transparency); icons of 32 px
// and less also at four times their size without smoothing; header pictures also at the size
// the progress screen shows them, and the warning sign at 128 px on the orange of its screen.
#include "nyra_resources.hpp"

#include <QColor>
#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

constexpr int kSheetWidth = 1400;
constexpr int kGap = 16;
constexpr int kLabelHeight = 18;
constexpr int kZoom = 4;
constexpr int kSmallIcon = 32;
const QSize kHeaderShown(148, 81);
const QSize kWarningShown(128, 128);
const QColor kOrange(240, 133, 50);

struct Tile {
    QString label;
    QImage image;
    QColor background;  // invalid: checkerboard
    bool new_row = false;
};

// Resource names in reading order: "INTEGRITY_16" before "INTEGRITY_128".
QStringList sorted_names(const QString& prefix) {
    QStringList names = QDir(prefix).entryList(QDir::Files, QDir::Name);
    static const QRegularExpression sized("^(.*)_(\\d+)$");
    std::ranges::sort(names, [](const QString& a, const QString& b) {
        const auto match_a = sized.match(a);
        const auto match_b = sized.match(b);
        if (match_a.hasMatch() && match_b.hasMatch() &&
            match_a.captured(1) == match_b.captured(1)) {
            return match_a.captured(2).toInt() < match_b.captured(2).toInt();
        }
        return a < b;
    });
    return names;
}

QList<Tile> tiles_for(const QString& label, const QImage& image) {
    QList<Tile> tiles{
        {QString("%1  %2 x %3").arg(label).arg(image.width()).arg(image.height()), image, {}}};
    if (image.width() <= kSmallIcon) {
        tiles.append(
            {label + "  x4",
             image.scaled(image.size() * kZoom, Qt::IgnoreAspectRatio, Qt::FastTransformation),
             {}});
    }
    if (image.size() == QSize(244, 122) || image.size() == QSize(222, 122)) {
        tiles.append({label + "  as shown",
                      image.scaled(kHeaderShown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                      QColor(Qt::white)});
    }
    if (label == "WARNING") {
        tiles.append({label + "  as shown",
                      image.scaled(kWarningShown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                      kOrange});
    }
    return tiles;
}

void draw_checkerboard(QPainter& painter, const QRect& area) {
    constexpr int kSquare = 8;
    painter.save();
    painter.setClipRect(area);
    for (int y = area.top(); y <= area.bottom(); y += kSquare) {
        for (int x = area.left(); x <= area.right(); x += kSquare) {
            const bool dark = ((x - area.left()) / kSquare + (y - area.top()) / kSquare) % 2 != 0;
            painter.fillRect(x, y, kSquare, kSquare, dark ? QColor(214, 218, 224) : Qt::white);
        }
    }
    painter.restore();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: nyra_contact_sheet <output.png>\n");
        return EXIT_FAILURE;
    }
    QGuiApplication app(argc, argv);
    nyra_init_resources();

    QFont font;
    font.setPixelSize(12);
    const QFontMetrics metrics(font);

    // Pictures first, then icons, each group starting a row of its own.
    QList<Tile> tiles;
    for (const QString& prefix : {QString(":/images"), QString(":/icons")}) {
        bool first = true;
        for (const QString& name : sorted_names(prefix)) {
            for (Tile& tile : tiles_for(name, QImage(prefix + "/" + name))) {
                tile.new_row = std::exchange(first, false);
                tiles.append(tile);
            }
        }
    }

    // Lay the tiles out in rows, left to right.
    QList<QPoint> places;
    int x = kGap;
    int y = kGap;
    int row_height = 0;
    for (const Tile& tile : tiles) {
        const int width = std::max(tile.image.width(), metrics.horizontalAdvance(tile.label));
        if ((tile.new_row || x + width + kGap > kSheetWidth) && x > kGap) {
            x = kGap;
            y += row_height + kGap;
            row_height = 0;
        }
        places.append(QPoint(x, y));
        x += width + kGap;
        row_height = std::max(row_height, tile.image.height() + kLabelHeight);
    }

    QImage sheet(kSheetWidth, y + row_height + kGap, QImage::Format_ARGB32);
    sheet.fill(QColor(245, 246, 248));
    QPainter painter(&sheet);
    painter.setFont(font);
    for (qsizetype i = 0; i < tiles.size(); ++i) {
        const Tile& tile = tiles[i];
        const QRect area(places[i] + QPoint(0, kLabelHeight), tile.image.size());
        painter.setPen(QColor(43, 52, 64));
        painter.drawText(places[i] + QPoint(0, 13), tile.label);
        if (tile.background.isValid()) {
            painter.fillRect(area, tile.background);
        } else {
            draw_checkerboard(painter, area);
        }
        painter.drawImage(area.topLeft(), tile.image);
    }
    painter.end();

    if (!sheet.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "nyra_contact_sheet: cannot write %s\n", argv[1]);
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
