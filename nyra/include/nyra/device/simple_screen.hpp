#pragma once
// The screen description the device library writes into units and checks the host against.
// It is the EDID builder's record, so the builder and the device library cannot drift apart.
// Display form (edid::to_string):
// "SimpleScreen { res: 1024px x 768px size: 400mm x 300mm refresh: 60Hz }".

#include "edid/builder.hpp"

namespace nyra::device {

using SimpleScreen = edid::SimpleScreen;  // to_string found by argument lookup

}  // namespace nyra::device
