/*
 * Renders an HttpError as its bare message, or quoted and escaped for debugging.
 */
#include <fmt/format.h>

#include "orvik_http/http.hpp"

namespace orvik_http {

std::string to_string(const HttpError& e) {
    return e.message;
}

std::string debug(const HttpError& e) {
    return fmt::format("HttpError({:?})", e.message);
}

}  // namespace orvik_http
