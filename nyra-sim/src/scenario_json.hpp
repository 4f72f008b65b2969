#pragma once
// Strict reading of a scenario's JSON: each object is read member by member, a member nobody
// read is refused when the object is done, and the first error met is kept (later reads do
// nothing), so the readers of the scenario's parts stay lists of members.

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nyra_sim/scenario.hpp"

namespace nyra::sim::scenario_json {

using json = nlohmann::json;

/// The first error of a reading.
class Errors {
  public:
    bool ok() const { return !first_; }
    void fail(ScenarioErrorKind kind, std::string where, std::string detail = {});
    const std::optional<ScenarioError>& first() const { return first_; }

  private:
    std::optional<ScenarioError> first_;
};

/// "list[index]".
std::string item_path(const std::string& list, std::size_t index);

/// Reads an unsigned whole number from `min` to `max`.
std::optional<std::uint64_t> unsigned_value(Errors& errors, const json& value,
                                            const std::string& path, std::uint64_t min,
                                            std::uint64_t max);
/// Reads a signed whole number that fits 32 bits.
std::optional<std::int32_t> signed_value(Errors& errors, const json& value,
                                         const std::string& path);
/// Reads hex digits ("0a0B"), two per byte.
std::optional<std::vector<std::uint8_t>> hex_value(Errors& errors, const json& value,
                                                   const std::string& path);
/// The items of a list, or none (after an error) when `value` is not one.
const json* list_value(Errors& errors, const json& value, const std::string& path);

/// One JSON object of the scenario.
class Object {
  public:
    /// Refuses a value that is not an object; reads of such an object do nothing.
    Object(Errors& errors, const json& value, std::string path);

    const std::string& path() const { return path_; }
    std::string path_of(std::string_view key) const { return path_ + "." + std::string(key); }
    Errors& errors() { return errors_; }
    bool has(std::string_view key) const;

    /// The member, marked as read; null when absent or after an error.
    const json* take(std::string_view key);

    template <std::unsigned_integral T>
    void number(std::string_view key, T& out, std::uint64_t max = std::numeric_limits<T>::max(),
                std::uint64_t min = 0) {
        if (const json* v = take(key)) {
            if (auto n = unsigned_value(errors_, *v, path_of(key), min, max)) {
                out = static_cast<T>(*n);
            }
        }
    }
    template <std::unsigned_integral T>
    void number(std::string_view key, std::optional<T>& out,
                std::uint64_t max = std::numeric_limits<T>::max(), std::uint64_t min = 0) {
        T value{};
        if (!has(key)) return;
        number(key, value, max, min);
        if (errors_.ok()) out = value;
    }
    void text(std::string_view key, std::string& out);
    void flag(std::string_view key, bool& out);
    void real(std::string_view key, double& out);
    /// A list member's items; null when absent or not a list.
    const json* list(std::string_view key);

    /// Refuses the members that were not read.
    void done();

  private:
    Errors& errors_;
    const json* value_ = nullptr;
    std::string path_;
    std::set<std::string, std::less<>> read_;
};

}  // namespace nyra::sim::scenario_json
