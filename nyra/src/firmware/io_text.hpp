#pragma once
// How an I/O error reads in firmware logs and errors: "No such file or directory (os error 2)".

#include <string>
#include <system_error>

#include <fmt/format.h>

namespace nyra::firmware::detail {

inline std::string io_text(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return fmt::format("{} (os error {})", ec.message(), ec.value());
    return ec.message();
}

}  // namespace nyra::firmware::detail
