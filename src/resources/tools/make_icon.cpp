// Puts square PNGs of several sizes into one Windows icon file, for the executable's icon
// groups. Used by the Windows build only.
//
//   nyra_make_icon <output.ico> <input.png>...
//
// Every image becomes a 32-bit device-independent bitmap entry (colours with their alpha, and
// an all-clear mask, which the alpha channel makes unused), the form every Windows version and
// every resource tool reads. Sides from 1 to 255 pixels; each side at most once.
#include <QByteArray>
#include <QDataStream>
#include <QImage>
#include <QSaveFile>
#include <QSet>
#include <QString>

#include <cstdio>
#include <vector>

namespace {

constexpr int kMaxSide = 255;
constexpr quint32 kInfoHeaderSize = 40;
constexpr quint16 kBitsPerPixel = 32;

// One bitmap entry: the info header (height doubled: colours, then mask), the colours bottom
// row first in blue, green, red, alpha order, then the mask rows padded to 32 bits.
QByteArray bitmap_entry(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int side = image.width();
    const int mask_row_bytes = ((side + 31) / 32) * 4;
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << kInfoHeaderSize << qint32(side) << qint32(side * 2) << quint16(1) << kBitsPerPixel
        << quint32(0) /* uncompressed */
        << quint32(side * side * 4 + side * mask_row_bytes) << qint32(0) << qint32(0) << quint32(0)
        << quint32(0);
    for (int y = side - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < side; ++x) {
            out << quint8(qBlue(row[x])) << quint8(qGreen(row[x])) << quint8(qRed(row[x]))
                << quint8(qAlpha(row[x]));
        }
    }
    bytes.append(QByteArray(side * mask_row_bytes, '\0'));
    return bytes;
}

int fail(const QString& text) {
    std::fprintf(stderr, "nyra_make_icon: %s\n", qPrintable(text));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return fail(QStringLiteral("usage: nyra_make_icon <output.ico> <input.png>..."));
    }
    std::vector<QByteArray> entries;
    std::vector<int> sides;
    QSet<int> seen;
    for (int i = 2; i < argc; ++i) {
        const QString path = QString::fromLocal8Bit(argv[i]);
        QImage image(path);
        if (image.isNull()) return fail(path + QStringLiteral(": not a readable image"));
        const int side = image.width();
        if (image.height() != side || side < 1 || side > kMaxSide) {
            return fail(path + QStringLiteral(": %1 x %2 is not a square of 1 to %3 pixels")
                                   .arg(image.width())
                                   .arg(image.height())
                                   .arg(kMaxSide));
        }
        if (seen.contains(side))
            return fail(path + QStringLiteral(": a second %1 px image").arg(side));
        seen.insert(side);
        sides.push_back(side);
        entries.push_back(bitmap_entry(image));
    }

    QByteArray file;
    QDataStream out(&file, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    const auto count = static_cast<quint16>(entries.size());
    out << quint16(0) << quint16(1) /* icon */ << count;
    quint32 offset = 6 + 16 * quint32(count);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out << quint8(sides[i]) << quint8(sides[i]) << quint8(0) /* no palette */ << quint8(0)
            << quint16(1) /* planes */ << kBitsPerPixel << quint32(entries[i].size()) << offset;
        offset += quint32(entries[i].size());
    }
    for (const QByteArray& entry : entries) file.append(entry);

    const QString output = QString::fromLocal8Bit(argv[1]);
    QSaveFile save(output);
    if (!save.open(QIODevice::WriteOnly) || save.write(file) != file.size() || !save.commit()) {
        return fail(output + QStringLiteral(": ") + save.errorString());
    }
    return 0;
}
