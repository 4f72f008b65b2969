#include "nyra/device/progress.hpp"

#include <orvik_logger/logger.hpp>

namespace nyra::device {

FirmwareProgress default_progress() {
    return [](float percent) {
        ORVIK_INFO(kDeviceLogTarget, "Firmware update progress: {:.1f}%", percent);
    };
}

}  // namespace nyra::device
