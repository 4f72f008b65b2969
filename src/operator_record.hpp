#pragma once
// The operator at the bench: what the saved state keeps, what the device worker puts into its
// reports and what the crash reporter is told.

#include <string>

namespace nyra_test_gui {

struct OperatorRecord {
    std::string name;
    std::string email;
    /// This installation's operator identifier (random UUID, version 4).
    std::string uuid;
    /// Picture name of the last unit type plugged in ("NYRA_HDMI" or "NYRA_USBC").
    std::string nyra_type;

    friend bool operator==(const OperatorRecord&, const OperatorRecord&) = default;
};

}  // namespace nyra_test_gui
