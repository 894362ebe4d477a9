/*
 * Parses a viewer command object into its type and optional numeric ids, then reads its other
 * members on demand with kind and range checks. The constructor validates once and keeps the whole
 * object. string() and number() look members up on each call and send every rejection through
 * invalidField, so each failure carries the code "INVALID_CONTROL" and names the member at fault.
 */
#include "host/session/ControlCommand.h"

#include <cmath>
#include <limits>

#include "host/core/HostFailure.h"

namespace quillon {

ControlCommand::ControlCommand(nlohmann::json values) : values_(std::move(values)) {
    // values_.end() means "no type" for arrays, scalars and null, so the single condition below
    // covers every input that is not an object.
    const auto type = values_.is_object() ? values_.find("type") : values_.end();
    if (!values_.is_object() || values_.empty() || type == values_.end() || !type->is_string()) {
        throw HostFailure("INVALID_CONTROL", "操作種別がありません。");
    }
    type_ = type->get<std::string>();
    // A missing member leaves none. A present one that fails exactInteger, such as 1.5 or "7",
    // also leaves none instead of throwing.
    if (auto id = values_.find("id"); id != values_.end()) id_ = exactInteger(*id);
    if (auto surface = values_.find("surfaceId"); surface != values_.end()) surfaceID_ = exactInteger(*surface);
}

std::optional<std::int64_t> ControlCommand::exactInteger(const nlohmann::json& value) noexcept {
    using value_t = nlohmann::json::value_t;
    switch (value.type()) {
        // Numbers and truth values of a command are read alike: true and false are the
        // numbers 1 and 0 here as in number().
        case value_t::boolean: return value.get<bool>() ? 1 : 0;
        case value_t::number_integer: return value.get<std::int64_t>();
        case value_t::number_unsigned: {
            const auto u = value.get<std::uint64_t>();
            // Unsigned values above INT64_MAX, such as 2^63, have no int64 form.
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        case value_t::number_float: {
            const double d = value.get<double>();
            // [-2^63, 2^63) holds exactly the doubles that convert to int64 without overflow.
            constexpr double kLowest = -9223372036854775808.0;
            // For example, 7.0 gives 7 and 7.5 fails the trunc test. 2^63 equals -kLowest and is
            // refused, while -2^63 itself is accepted.
            if (!std::isfinite(d) || d != std::trunc(d) || d < kLowest || d >= -kLowest) return std::nullopt;
            return static_cast<std::int64_t>(d);
        }
        default: return std::nullopt;
    }
}

// The detail is built from the key itself, so key "x" gives "xが不正です。". It never returns, which
// lets callers treat the call as the end of their path.
void ControlCommand::invalidField(std::string_view key) {
    std::string detail(key);
    detail.append("が不正です。");
    throw HostFailure("INVALID_CONTROL", std::move(detail));
}

std::string ControlCommand::string(std::string_view key) const {
    const auto member = values_.find(key);
    if (member == values_.end() || !member->is_string()) invalidField(key);
    const auto& text = member->get_ref<const std::string&>();
    // Empty text is refused just as a missing or non-text member is.
    if (text.empty()) invalidField(key);
    return text;
}

double ControlCommand::number(std::string_view key, double lowest, double highest) const {
    using value_t = nlohmann::json::value_t;
    const auto member = values_.find(key);
    if (member == values_.end()) invalidField(key);
    double value = 0;
    switch (member->type()) {
        // Truth values count as numbers here, so true passes a [0, 1] range as 1.0.
        case value_t::boolean: value = member->get<bool>() ? 1.0 : 0.0; break;
        case value_t::number_integer: value = static_cast<double>(member->get<std::int64_t>()); break;
        // Large integers become the nearest double, so the range check sees the rounded value.
        case value_t::number_unsigned: value = static_cast<double>(member->get<std::uint64_t>()); break;
        case value_t::number_float: value = member->get<double>(); break;
        default: invalidField(key);
    }
    // isfinite comes first because NaN compares false against both bounds and would otherwise
    // pass.
    if (!std::isfinite(value) || value < lowest || value > highest) invalidField(key);
    return value;
}

}  // namespace quillon
