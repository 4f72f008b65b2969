#include "nyra_test_support/fake_hid.hpp"

#include <algorithm>

namespace nyra::hid {

void FakeHidDeviceState::set_feature_reply(std::uint8_t report_id,
                                           std::vector<std::uint8_t> reply) {
    std::lock_guard lock(mutex_);
    replies_[report_id] = std::move(reply);
}

// Holds one pending failure per operation: a second call before that operation runs replaces the
// message instead of queuing another.
void FakeHidDeviceState::fail_next(Op op, std::string message) {
    std::lock_guard lock(mutex_);
    failures_[op] = std::move(message);
}

// Unlike a failure, which is used up once, this limit stays in force for later feature reports.
void FakeHidDeviceState::accept_feature_bytes(std::size_t count) {
    std::lock_guard lock(mutex_);
    accept_feature_bytes_ = count;
}

std::vector<std::vector<std::uint8_t>> FakeHidDeviceState::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

std::vector<std::vector<std::uint8_t>> FakeHidDeviceState::feature_reports_sent() const {
    std::lock_guard lock(mutex_);
    return feature_sent_;
}

std::size_t FakeHidDeviceState::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

class FakeHidDevice final : public HidDevice {
  public:
    explicit FakeHidDevice(std::shared_ptr<FakeHidDeviceState> state) : state_(std::move(state)) {}

  protected:
    std::expected<std::size_t, HidError> do_write(std::span<const std::uint8_t> data) override {
        std::lock_guard lock(state_->mutex_);
        ++state_->calls_;
        // A failing call is still counted in calls_, but its data is not added to writes_.
        if (auto f = take_failure(FakeHidDeviceState::Op::Write)) return std::unexpected(*f);
        state_->writes_.emplace_back(data.begin(), data.end());
        return data.size();
    }

    std::expected<std::size_t, HidError> do_send_feature_report(
        std::span<const std::uint8_t> data) override {
        std::lock_guard lock(state_->mutex_);
        ++state_->calls_;
        if (auto f = take_failure(FakeHidDeviceState::Op::SendFeature)) return std::unexpected(*f);
        // With a limit of 3, an 8-byte report is recorded as its first 3 bytes and 3 is returned;
        // without a limit the whole report is taken.
        const std::size_t accepted =
            std::min(data.size(), state_->accept_feature_bytes_.value_or(data.size()));
        state_->feature_sent_.emplace_back(data.begin(), data.begin() + accepted);
        return accepted;
    }

    std::expected<std::size_t, HidError> do_get_feature_report(
        std::span<std::uint8_t> buffer) override {
        std::lock_guard lock(state_->mutex_);
        ++state_->calls_;
        if (auto f = take_failure(FakeHidDeviceState::Op::GetFeature)) return std::unexpected(*f);
        // The first byte names the wanted report, so the buffer must not be empty. The reply
        // overwrites that byte too, so a scripted reply has to begin with its report ID.
        const auto it = state_->replies_.find(buffer[0]);
        if (it == state_->replies_.end())
            return std::unexpected(HidError::library("ioctl (GFEATURE): Broken pipe"));
        // Like hidraw: the count is what the report filled, report-ID byte included.
        const std::size_t n = std::min(buffer.size(), it->second.size());
        std::copy_n(it->second.begin(), n, buffer.begin());
        return n;
    }

  private:
    // The caller must hold the state's mutex. extract() takes the entry out of the map, so a
    // failure strikes exactly one call.
    std::optional<HidError> take_failure(FakeHidDeviceState::Op op) {
        auto node = state_->failures_.extract(op);
        if (node.empty()) return std::nullopt;
        return HidError::library(std::move(node.mapped()));
    }

    std::shared_ptr<FakeHidDeviceState> state_;
};

std::shared_ptr<FakeHidDeviceState> FakeHidApi::add(HidDeviceInfo info) {
    std::lock_guard lock(mutex_);
    // A path added twice is listed twice but keeps one state. The path is read here, before `info`
    // is moved into the list.
    auto& state = states_[info.path];
    if (!state) state = std::make_shared<FakeHidDeviceState>();
    entries_.push_back(std::move(info));
    return state;
}

// Handles already open share ownership of the state and go on working; adding the path again
// starts with a fresh state.
void FakeHidApi::remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const HidDeviceInfo& d) { return d.path == path; });
    states_.erase(path);
}

void FakeHidApi::fail_next_enumerate(std::string message) {
    std::lock_guard lock(mutex_);
    enumerate_failure_ = std::move(message);
}

void FakeHidApi::fail_next_open(std::string message) {
    std::lock_guard lock(mutex_);
    open_failure_ = std::move(message);
}

std::expected<std::vector<HidDeviceInfo>, HidError> FakeHidApi::do_enumerate(
    std::uint16_t vendor_id) {
    std::lock_guard lock(mutex_);
    if (enumerate_failure_) {
        auto message = std::move(*enumerate_failure_);
        enumerate_failure_.reset();
        return std::unexpected(HidError::library(std::move(message)));
    }
    std::vector<HidDeviceInfo> out;
    for (const auto& d : entries_) {
        if (vendor_id == 0 || d.vendor_id == vendor_id) out.push_back(d);
    }
    return out;
}

std::expected<std::unique_ptr<HidDevice>, HidError> FakeHidApi::do_open_path(
    const std::string& path) {
    std::lock_guard lock(mutex_);
    // Checked before the path is looked up, so even opening an unknown path uses up the pending
    // failure.
    if (open_failure_) {
        auto message = std::move(*open_failure_);
        open_failure_.reset();
        return std::unexpected(HidError::library(std::move(message)));
    }
    const auto it = states_.find(path);
    if (it == states_.end()) return std::unexpected(HidError::library("No such file or directory"));
    return std::make_unique<FakeHidDevice>(it->second);
}

}  // namespace nyra::hid
