/*
 * Supplies the title text, fonts and scaled pictures for the screens; the functions keep no state,
 * and ui_font takes its family order from ui_font_families.
 */
#include "ui/ui_common.hpp"

#include <QFontMetrics>
#include <QStringList>

#include "ui/platform_texts.hpp"

#include "version.hpp"

namespace nyra_test_gui::ui {

QString version_line() {
    return QString::fromStdString(nyra_test_gui::version_line());
}

QStringList ui_font_families() {
    QStringList families{QStringLiteral("Segoe UI")};
    // The table must end with a null pointer, the loop's only stop.
    for (const char* const* family = kFallbackFontFamilies; *family != nullptr; ++family) {
        families.append(QString::fromUtf8(*family));
    }
    return families;
}

QFont ui_font(int cell_height) {
    QFont font(QStringLiteral("Segoe UI"));
    font.setFamilies(ui_font_families());
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(QFont::Normal);
    // Cell heights include the font's internal leading; QFont's pixel size is the em height.
    // Shrink the em height until the cell fits.
    int pixel_size = cell_height;
    font.setPixelSize(pixel_size);
    // Metrics are rebuilt for each size, as QFontMetrics doesn't follow later font changes. At 1
    // pixel the loop stops even if the cell is still too tall.
    while (pixel_size > 1 && QFontMetrics(font).height() > cell_height) {
        --pixel_size;
        font.setPixelSize(pixel_size);
    }
    return font;
}

QPixmap scaled_pixmap(const QImage& image, QSize logical_size, qreal device_pixel_ratio) {
    if (image.isNull()) return {};
    QPixmap pixmap = QPixmap::fromImage(image.scaled(
        logical_size * device_pixel_ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    // A 100x50 logical size at ratio 2 holds 200x100 pixels; without this call it would draw twice
    // as large.
    pixmap.setDevicePixelRatio(device_pixel_ratio);
    return pixmap;
}

}  // namespace nyra_test_gui::ui
