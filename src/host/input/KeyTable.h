#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quillon {

// The viewer's key names (W3C KeyboardEvent `code`) and the Linux input key codes they press.
// Names missing here cannot be typed.
class KeyTable {
public:
    using Codes = std::map<std::string, std::uint16_t, std::less<>>;

    static const Codes& keyCodes();
    static std::optional<std::uint16_t> code(std::string_view name);
};

}  // namespace quillon
