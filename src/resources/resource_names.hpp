#pragma once
// What the platforms' resource loaders share.

#include <QString>

#include <array>

namespace nyra_resources {

/// The sides of every icon group, smallest first.
inline constexpr std::array kIconSizes{16, 32, 48, 64, 128};

/// Our resource names are upper-case letters, digits and '_' ("NYRA_HDMI"). Anything else (an
/// empty name, another case, a path, a file suffix, Windows' "#123" numbers) names nothing.
bool valid_name(const QString& name);

}  // namespace nyra_resources
