/*
 * Adds the sized picture loader and the window icon on top of the platform's by-name loaders, and
 * holds the name check that those loaders run before any lookup.
 */
#include "nyra_resources.hpp"

#include <QStringLiteral>

#include "resource_names.hpp"

QImage nyra_load_image(const QString& name, QSize size) {
    // Covers a default-constructed size and a zero side such as 0 x 128, before the picture is
    // decoded.
    if (size.isEmpty()) {
        return {};
    }
    const QImage image = nyra_load_image(name);
    if (image.isNull()) {
        return {};
    }
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QIcon nyra_window_icon() {
    return nyra_load_icon(QStringLiteral("INTEGRITY"));
}

namespace nyra_resources {

bool valid_name(const QString& name) {
    if (name.isEmpty()) return false;
    for (const QChar c : name) {
        const bool allowed = (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                             (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                             c == QLatin1Char('_');
        if (!allowed) return false;
    }
    return true;
}

}  // namespace nyra_resources
