/*
 * Holds at most one keep-awake request at a time; repeated calls do nothing, and destruction
 * releases one still held.
 */
#include "ui/keep_awake.hpp"

#include <utility>

namespace nyra_test_gui::ui {

KeepAwake::KeepAwake() : KeepAwake(platform_keep_awake_request()) {}

KeepAwake::KeepAwake(std::unique_ptr<KeepAwakeRequest> request) : request_(std::move(request)) {}

KeepAwake::~KeepAwake() {
    release();
}

void KeepAwake::take() {
    if (held_) return;
    // Set first, so a take that throws is still followed by a release.
    held_ = true;
    request_->take();
}

void KeepAwake::release() {
    if (!held_) return;
    request_->release();
    held_ = false;
}

}  // namespace nyra_test_gui::ui
