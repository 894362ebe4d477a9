#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillon {

// One viewer command taken out of a helper "control" event: its type, optional id and surface id,
// and typed readers for its other members that fail with the host's own code. Immutable.
class ControlCommand {
public:
    // Builds a command from the viewer's command object. Throws HostFailure "INVALID_CONTROL"
    // ("操作種別がありません。") when `values` is not a non-empty object with a text "type".
    explicit ControlCommand(nlohmann::json values);

    // The "type" member; may be empty.
    const std::string& type() const noexcept { return type_; }
    // The "id" member when it is a number whose value is an exact signed 64-bit integer.
    const std::optional<std::int64_t>& id() const noexcept { return id_; }
    // The "surfaceId" member by the same rule: the video surface the viewer aimed at.
    const std::optional<std::int64_t>& surfaceID() const noexcept { return surfaceID_; }
    // The whole command object.
    const nlohmann::json& values() const noexcept { return values_; }

    // The member `key` when it is a non-empty text. Throws HostFailure "INVALID_CONTROL" with the
    // detail `key` + "が不正です。" otherwise.
    std::string string(std::string_view key) const;

    // The member `key` as a double when it is a number (true and false read as 1 and 0) that is
    // finite and within [lowest, highest], both included. Throws like string() otherwise.
    double number(std::string_view key, double lowest, double highest) const;

    // The rule for "id" and "surfaceId": the exact signed 64-bit integer a JSON number holds
    // (7.0 gives 7; true and false give 1 and 0, as in number()); none for fractions,
    // out-of-range numbers and non-numbers.
    static std::optional<std::int64_t> exactInteger(const nlohmann::json& value) noexcept;

private:
    [[noreturn]] static void invalidField(std::string_view key);

    std::string type_;
    std::optional<std::int64_t> id_;
    std::optional<std::int64_t> surfaceID_;
    nlohmann::json values_;
};

}  // namespace quillon
