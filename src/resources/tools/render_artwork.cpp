// Renders one of our SVG drawings to a PNG of an exact size. Used by the build only.
//
//   nyra_render_artwork <input.svg> <output.png> <width> <height>
//
// The drawing's viewBox must have the aspect ratio of the requested size, so that nothing is
// stretched. Drawings use only the elements listed in kAllowedElements, and any warning from the
// SVG parser fails the run: Qt's renderer skips what it does not support (filters, clip paths,
// masks, ...) without a word, and the picture would ship with a hole in it. There is no <text>:
// lettering is drawn as strokes, so a picture never depends on the fonts of the machine that
// builds it, and the tool needs no window system.
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QString>
#include <QSvgRenderer>
#include <QXmlStreamReader>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kMaxSide = 4096;
constexpr double kAspectTolerance = 0.01;
constexpr int kDotsPerMeter = 3780;  // 96 DPI, so the PNG header is the same on every machine

// What our drawings are made of: shapes, groups, reuse and gradients.
constexpr std::array<QStringView, 16> kAllowedElements{
    u"svg",     u"g",    u"defs",           u"use",           u"title", u"desc",
    u"path",    u"rect", u"circle",         u"ellipse",       u"line",  u"polyline",
    u"polygon", u"stop", u"linearGradient", u"radialGradient"};

int g_warnings = 0;

bool allowed(QStringView element) {
    return std::ranges::find(kAllowedElements, element) != kAllowedElements.end();
}

// The first element that is not allowed, or a description of the XML error; empty when fine.
QString check_elements(const QByteArray& svg) {
    QXmlStreamReader xml(svg);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && !allowed(xml.name())) {
            return QString("uses <%1>, which is not drawn reliably; draw it with paths")
                .arg(xml.name());
        }
    }
    return xml.hasError() ? QString("malformed XML: %1").arg(xml.errorString()) : QString();
}

void count_warnings(QtMsgType type, const QMessageLogContext& /*context*/, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg) {
        ++g_warnings;
    }
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

int parse_side(const char* text) {
    bool ok = false;
    const int value = QString::fromLocal8Bit(text).toInt(&ok);
    return ok && value > 0 && value <= kMaxSide ? value : 0;
}

int fail(const QString& message) {
    std::fprintf(stderr, "nyra_render_artwork: %s\n", qPrintable(message));
    return EXIT_FAILURE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        return fail("usage: nyra_render_artwork <input.svg> <output.png> <width> <height>");
    }
    const QString input = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    const int width = parse_side(argv[3]);
    const int height = parse_side(argv[4]);
    if (width == 0 || height == 0) {
        return fail(QString("width and height must be whole numbers from 1 to %1").arg(kMaxSide));
    }

    QFile source(input);
    if (!source.open(QIODevice::ReadOnly)) {
        return fail(QString("%1: cannot read").arg(input));
    }
    const QByteArray svg = source.readAll();
    if (const QString problem = check_elements(svg); !problem.isEmpty()) {
        return fail(QString("%1: %2").arg(input, problem));
    }

    qInstallMessageHandler(count_warnings);
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) {
        return fail(QString("%1: not a valid SVG drawing").arg(input));
    }
    const QRectF view_box = renderer.viewBoxF();
    const double wanted = static_cast<double>(width) / height;
    const double drawn = view_box.width() / view_box.height();
    if (std::abs(drawn - wanted) / wanted > kAspectTolerance) {
        return fail(QString("%1: viewBox %2 x %3 does not have the aspect ratio of %4 x %5")
                        .arg(input)
                        .arg(view_box.width())
                        .arg(view_box.height())
                        .arg(width)
                        .arg(height));
    }

    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDotsPerMeterX(kDotsPerMeter);
    image.setDotsPerMeterY(kDotsPerMeter);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer.render(&painter, QRectF(0, 0, width, height));
    }
    if (g_warnings != 0) {
        return fail(QString("%1: the SVG parser reported problems (see above)").arg(input));
    }

    bool painted = false;
    for (int y = 0; y < height && !painted; ++y) {
        for (int x = 0; x < width && !painted; ++x) {
            painted = qAlpha(image.pixel(x, y)) != 0;
        }
    }
    if (!painted) {
        return fail(QString("%1: rendered nothing").arg(input));
    }

    QSaveFile file(output);
    if (!file.open(QIODevice::WriteOnly) ||
        !image.convertToFormat(QImage::Format_ARGB32).save(&file, "PNG") || !file.commit()) {
        return fail(QString("%1: cannot write the PNG").arg(output));
    }
    return EXIT_SUCCESS;
}
