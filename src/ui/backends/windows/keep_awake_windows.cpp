/*
 * Keeps the machine and its display awake through one power request handle, reached through a
 * replaceable table of four calls. take() creates the request and sets both types on it; release()
 * clears the same types, closes the handle and nulls it. `request_` carries the state between the
 * two: while it is null nothing is held, and release() does nothing.
 */
#include "keep_awake_windows.hpp"

#include <memory>
#include <string>
#include <utility>

#include "orvik_logger/logger.hpp"
#include "ui/ui_common.hpp"

namespace nyra_test_gui::ui {

namespace {

// take() and release() both loop over this list, so a type added here is set and cleared alike.
constexpr POWER_REQUEST_TYPE kRequestTypes[] = {PowerRequestSystemRequired,
                                                PowerRequestDisplayRequired};

bool usable(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// The reason as UTF-16; it is ASCII.
std::wstring wide_reason() {
    const std::string reason = kKeepAwakeReason;
    // Widens char by char, which is correct for ASCII alone; a reason with other characters would
    // need a real UTF-8 conversion.
    return {reason.begin(), reason.end()};
}

}  // namespace

PowerRequestCalls PowerRequestCalls::system() {
    return {
        [](const wchar_t* reason) {
            REASON_CONTEXT context{};
            context.Version = POWER_REQUEST_CONTEXT_VERSION;
            context.Flags = POWER_REQUEST_CONTEXT_SIMPLE_STRING;
            // The system copies the text; it is not written to.
            context.Reason.SimpleReasonString = const_cast<wchar_t*>(reason);
            return ::PowerCreateRequest(&context);
        },
        [](HANDLE request, POWER_REQUEST_TYPE type) {
            return ::PowerSetRequest(request, type) != FALSE;
        },
        [](HANDLE request, POWER_REQUEST_TYPE type) {
            return ::PowerClearRequest(request, type) != FALSE;
        },
        [](HANDLE request) { return ::CloseHandle(request) != FALSE; },
    };
}

std::unique_ptr<KeepAwakeRequest> platform_keep_awake_request() {
    return std::make_unique<PowerKeepAwakeRequest>(PowerRequestCalls::system());
}

PowerKeepAwakeRequest::PowerKeepAwakeRequest(PowerRequestCalls calls) : calls_(std::move(calls)) {}

void PowerKeepAwakeRequest::take() {
    const std::wstring reason = wide_reason();
    HANDLE request = calls_.create(reason.c_str());
    if (!usable(request)) {
        ORVIK_DEBUG(kWin32Target, "No power request: error {}", ::GetLastError());
        return;
    }
    // Stored only after the check, so a failed create never puts an unusable handle in the member.
    request_ = request;
    for (const POWER_REQUEST_TYPE type : kRequestTypes) calls_.set(request_, type);
}

void PowerKeepAwakeRequest::release() {
    if (!usable(request_)) return;
    for (const POWER_REQUEST_TYPE type : kRequestTypes) calls_.clear(request_, type);
    calls_.close(request_);
    // A second release() now stops at the check above instead of closing a stale handle value,
    // which the system may have given to something else.
    request_ = nullptr;
}

}  // namespace nyra_test_gui::ui
