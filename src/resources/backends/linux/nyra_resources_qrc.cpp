// The artwork as Qt resources compiled into the library (rcc): ":/images/<name>" and
// ":/icons/<group>_<size>".
#include <QDir>
#include <QFile>
#include <QStringLiteral>

#include "nyra_resources.hpp"
#include "resource_names.hpp"

using nyra_resources::kIconSizes;
using nyra_resources::valid_name;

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

QStringList nyra_embedded_images() {
    nyra_init_resources();
    return QDir(QStringLiteral(":/images")).entryList(QDir::Files, QDir::Name);
}
