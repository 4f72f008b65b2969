#pragma once
// The two message sets between the UI thread and the device worker.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "nyra/device/info.hpp"
#include "nyra/device/progress.hpp"
#include "operator_record.hpp"
#include "orvik_core/channel.hpp"
#include "test_list.hpp"

namespace nyra_test_gui::nyra_manager {

namespace event {
struct PluggedIn {
    nyra::device::UnitType unit_type;
};
struct NyraDeviceReady {
    nyra::device::DeviceInfo info;
};
struct NyraDeviceOpenFailed {};
}  // namespace event
using NyraEvent =
    std::variant<event::PluggedIn, event::NyraDeviceReady, event::NyraDeviceOpenFailed>;

/// What became of a run's test report.
enum class ReportFate {
    NotBuilt,  // the report could not be built (logged)
    Uploaded,  // the service accepted it
    Waiting,   // kept in the outbox; sent when the service answers again
    Refused,   // the service refused it; kept apart in the outbox's refused folder
    Lost,      // neither delivered nor kept: `detail` names the folder and the reason
};
struct ReportOutcome {
    ReportFate fate = ReportFate::NotBuilt;
    std::string detail;  // why it waits, was refused, or was lost

    friend bool operator==(const ReportOutcome&, const ReportOutcome&) = default;
};

namespace message {
struct Event {
    NyraEvent event;
};
struct TestList {
    std::string suite_name;
    std::vector<test_list::TestInfo> rows;
};
struct Finished {
    ReportOutcome report;
};
struct TestStarted {
    std::uint8_t index;
    test_list::TestInfo row;
};
struct TestFinished {
    std::uint8_t index;
    test_list::TestInfo row;
};
/// The running test at row `index` has come `percent` (0 to 100) of the way: a firmware
/// update's progress, sent once per whole percent. Shown in the row, never part of a report.
struct TestProgress {
    std::uint8_t index;
    int percent;
};
/// The running test at row `index` waits: what for and for how long so far (at the wait's start
/// and at every whole second of it). Shown in the row until the next wait, progress or end; never
/// part of a report.
struct TestWaiting {
    std::uint8_t index;
    nyra::device::Wait wait;
};
}  // namespace message
using WorkerMessage =
    std::variant<message::Event, message::TestList, message::Finished, message::TestStarted,
                 message::TestFinished, message::TestProgress, message::TestWaiting>;

namespace command {
struct PanicTest {};
struct StartTests {};
struct Start {
    orvik_core::Sender<WorkerMessage> sender;
};
struct SetUser {
    OperatorRecord user;
};
}  // namespace command
using WorkerCommand =
    std::variant<command::PanicTest, command::StartTests, command::Start, command::SetUser>;

/// Name of a command kind, for log lines.
std::string_view command_name(const WorkerCommand& c);

}  // namespace nyra_test_gui::nyra_manager
