#pragma once
// Names, texts and fonts shared by the window and its screens.

#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>

namespace nyra_test_gui::ui {

/// Log target of the window and its menu commands (operators' log tooling greps this text).
inline constexpr const char* kWin32Target = "nyra_test_gui::win32";
inline constexpr const char* kLoginTarget = "nyra_test_gui::win32::login";

/// The window title and login heading, "Nyra Integrity v0.21.8".
QString version_line();

/// A "Segoe UI" font of normal weight whose cell (ascent plus descent) is at most
/// `cell_height` logical pixels. Where Segoe UI is not installed the family is substituted by
/// the system's sans font; the cell rule keeps wider substitutes close to the intended size.
QFont ui_font(int cell_height);

/// "Segoe UI", then the platform's fallbacks for a system without it (platform_texts.hpp).
QStringList ui_font_families();

/// `image` scaled to `logical_size` for a screen with `device_pixel_ratio`, so that it stays
/// sharp on scaled displays. A null image gives a null pixmap.
QPixmap scaled_pixmap(const QImage& image, QSize logical_size, qreal device_pixel_ratio);

}  // namespace nyra_test_gui::ui
