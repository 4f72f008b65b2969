#pragma once

// The operator window's artwork, embedded in the executable.
//
// Pictures are addressed by resource name, e.g. "WAITING", "NYRA_HDMI", "WARNING"; each is a PNG
// at its natural size. Icon groups ("INTEGRITY", "A_MAIN") hold the sizes 16, 32, 48, 64 and
// 128. On Windows they are resources of the executable (pictures of type "PNG", icon groups);
// elsewhere Qt resources (":/images/<name>", ":/icons/<group>_<size>"). README.md beside this
// header lists every name with its size and source drawing.
//
// All functions are for the UI thread.

#include <QIcon>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

/// Registers the embedded artwork with Qt's resource system where it is one (the artwork then
/// lives in a static library, so nothing registers it before this is called). Safe to call more
/// than once; the loaders below call it themselves.
void nyra_init_resources();

/// The picture called `name` at its natural size, with an alpha channel. A name that is not
/// one of ours (including an empty name, or one containing '/') yields a null image; this is
/// not an error and logs nothing. Names are exact: upper-case letters, digits and '_'.
QImage nyra_load_image(const QString& name);

/// The picture called `name`, scaled smoothly to exactly `size` (the aspect ratio is not kept).
/// A null image when the name is unknown or `size` is empty.
QImage nyra_load_image(const QString& name, QSize size);

/// The icon group called `name` ("INTEGRITY", "A_MAIN") with every size that is embedded. A null
/// icon when the name is unknown. Drawing the icon needs a QGuiApplication.
QIcon nyra_load_icon(const QString& name);

/// The window icon: the "INTEGRITY" icon group.
QIcon nyra_window_icon();

/// The names of every embedded picture, sorted.
QStringList nyra_embedded_images();
