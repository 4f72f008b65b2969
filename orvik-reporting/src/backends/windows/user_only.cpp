#include "backends/windows/user_only.hpp"

namespace orvik_reporting::outbox::platform {

std::wstring user_only_descriptor(std::wstring_view user_sid) {
    // D: the DACL; P: protected; A;;FA;;;<sid>: allow file-all-access to the user.
    return L"D:P(A;;FA;;;" + std::wstring(user_sid) + L")";
}

}  // namespace orvik_reporting::outbox::platform
