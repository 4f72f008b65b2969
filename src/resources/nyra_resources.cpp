#include "nyra_resources.hpp"

#include <QFile>
#include <QLatin1Char>
#include <QStringLiteral>

#include <array>

namespace {

constexpr std::array kIconSizes{16, 32, 48, 64, 128};

// A resource name is a single path element; anything else could reach outside ":/images".
bool valid_name(const QString& name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/'));
}

}  // namespace

void nyra_init_resources() {
    // Q_INIT_RESOURCE declares the registration function at block scope, so it must be used in
    // the global namespace. The build names the resource file nyra_artwork (rcc --name).
    static const bool registered = [] {
        Q_INIT_RESOURCE(nyra_artwork);
        return true;
    }();
    (void)registered;
}

QImage nyra_load_image(const QString& name) {
    if (!valid_name(name)) {
        return {};
    }
    nyra_init_resources();
    const QString path = QStringLiteral(":/images/") + name;
    // Only the exact name counts: QImage on its own would also try the name with image file
    // suffixes appended.
    if (!QFile::exists(path)) {
        return {};
    }
    return QImage(path);
}

QImage nyra_load_image(const QString& name, QSize size) {
    if (size.isEmpty()) {
        return {};
    }
    const QImage image = nyra_load_image(name);
    if (image.isNull()) {
        return {};
    }
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QIcon nyra_load_icon(const QString& name) {
    if (!valid_name(name)) {
        return {};
    }
    nyra_init_resources();
    QIcon icon;
    for (const int side : kIconSizes) {
        const QString path = QStringLiteral(":/icons/%1_%2").arg(name).arg(side);
        if (QFile::exists(path)) {
            icon.addFile(path, QSize(side, side));
        }
    }
    return icon;
}

QIcon nyra_window_icon() {
    return nyra_load_icon(QStringLiteral("INTEGRITY"));
}
