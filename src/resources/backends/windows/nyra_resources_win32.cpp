// The artwork as resources of the executable: each picture a resource of type "PNG" under its
// name, each icon group an icon group resource (A_MAIN, the first, is the executable's icon in
// the file explorer). The build's resource script (nyra_artwork.rc) puts them into every program
// that links this library.
#include <windows.h>

#include <string>

#include <QPixmap>

#include "nyra_resources.hpp"
#include "resource_names.hpp"

using nyra_resources::kIconSizes;
using nyra_resources::valid_name;

namespace {

constexpr const wchar_t* kPictureType = L"PNG";

std::wstring wide(const QString& text) {
    return text.toStdWString();
}

BOOL CALLBACK add_name(HMODULE /*module*/, LPCWSTR /*type*/, LPWSTR name, LONG_PTR names) {
    if (!IS_INTRESOURCE(name)) {
        reinterpret_cast<QStringList*>(names)->append(QString::fromWCharArray(name));
    }
    return TRUE;
}

}  // namespace

void nyra_init_resources() {
    // The system maps the executable's resources with it; nothing to register.
}

QImage nyra_load_image(const QString& name) {
    if (!valid_name(name)) {
        return {};
    }
    HRSRC found = ::FindResourceW(nullptr, wide(name).c_str(), kPictureType);
    if (found == nullptr) {
        return {};
    }
    HGLOBAL loaded = ::LoadResource(nullptr, found);
    const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    const DWORD size = ::SizeofResource(nullptr, found);
    if (bytes == nullptr || size == 0) {
        return {};
    }
    QImage image;
    image.loadFromData(static_cast<const uchar*>(bytes), static_cast<int>(size), "PNG");
    return image;
}

QIcon nyra_load_icon(const QString& name) {
    if (!valid_name(name)) {
        return {};
    }
    const std::wstring group = wide(name);
    // A group that is not there would be answered by the system's own icon otherwise.
    if (::FindResourceW(nullptr, group.c_str(), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */) ==
        nullptr) {
        return {};
    }
    QIcon icon;
    for (const int side : kIconSizes) {
        auto* handle = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), group.c_str(),
                                                       IMAGE_ICON, side, side, LR_DEFAULTCOLOR));
        if (handle == nullptr) {
            continue;
        }
        const QImage image = QImage::fromHICON(handle);
        ::DestroyIcon(handle);
        if (image.size() == QSize(side, side)) {
            icon.addPixmap(QPixmap::fromImage(image));
        }
    }
    return icon;
}

QStringList nyra_embedded_images() {
    QStringList names;
    ::EnumResourceNamesW(nullptr, kPictureType, &add_name, reinterpret_cast<LONG_PTR>(&names));
    names.sort();
    return names;
}
