#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/media/WindowCatalog.h"

namespace quillon {

// The host's messages to the viewer (`ack`, `pong`, `error`, `windows`, `state`) and the
// helper's `send` line that carries one. Plain values; the transport link writes them with
// sorted keys.
struct HostWire {
    // The title of the state without a window.
    static constexpr const char* kNoWindowTitle = "ウィンドウを選んでください";

    // The values of a `state` message.
    struct State {
        std::optional<std::string> title;     // none: no window is selected
        std::optional<std::string> windowID;  // null on the wire when none
        std::int64_t surfaceID = 0;
        std::uint32_t videoSSRC = 0;  // 0 without a capture
        std::optional<std::uint32_t> videoTimestamp;
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::string quality;
        bool acceptsInput = false;  // a capture with a timestamp runs and input is open
    };

    static nlohmann::json ack(std::int64_t id);
    static nlohmann::json pong(std::int64_t id);
    // "id" only when the error answers a command that had one.
    static nlohmann::json error(std::optional<std::int64_t> id, const std::string& code, const std::string& message);
    static nlohmann::json windows(const std::vector<WindowCatalog::Entry>& entries,
                                  const std::optional<std::string>& selectedID);
    static nlohmann::json state(const State& values);

    // The helper line that hands `message` to the viewer.
    static nlohmann::json send(nlohmann::json message);
};

}  // namespace quillon
