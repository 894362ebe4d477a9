/*
 * Builds the JSON objects the host sends to the viewer, each a plain value with a "type" member,
 * plus the helper's send wrapper that carries one of them. Optional texts become JSON null through
 * textOrNull, while an error's id is left out entirely when absent. The state message lists the
 * qualities from VideoProfile::all() in their order, and it offers the accepted command list only
 * when input is open.
 */
#include "host/session/HostWire.h"

#include <utility>

#include "host/media/VideoProfile.h"

namespace quillon {

namespace {

// What the viewer may send while a picture takes input, in the order it is told.
const std::vector<std::string>& acceptedCommands() {
    static const std::vector<std::string> kAccepted = {"pointer", "mouse",       "scroll", "key",
                                                        "text",    "release_all", "quality"};
    return kAccepted;
}

nlohmann::json textOrNull(const std::optional<std::string>& text) { return text ? nlohmann::json(*text) : nullptr; }

}  // namespace

nlohmann::json HostWire::ack(std::int64_t id) { return {{"type", "ack"}, {"id", id}}; }

nlohmann::json HostWire::pong(std::int64_t id) { return {{"type", "pong"}, {"id", id}}; }

nlohmann::json HostWire::error(std::optional<std::int64_t> id, const std::string& code, const std::string& message) {
    nlohmann::json out{{"type", "error"}, {"code", code}, {"message", message}};
    if (id) out["id"] = *id;
    return out;
}

nlohmann::json HostWire::windows(const std::vector<WindowCatalog::Entry>& entries,
                                 const std::optional<std::string>& selectedID) {
    auto list = nlohmann::json::array();
    for (const auto& entry : entries) {
        // Each window becomes an object of exactly id, title, application and minimized; an empty
        // catalogue gives an empty array.
        list.push_back({{"id", entry.id},
                        {"title", entry.title},
                        {"application", entry.application},
                        {"minimized", entry.minimized}});
    }
    // selectedWindowId is always present and is null when no window is selected.
    return {{"type", "windows"}, {"windows", std::move(list)}, {"selectedWindowId", textOrNull(selectedID)}};
}

// Without a title the fixed kNoWindowTitle is sent. videoTimestamp is null when absent, and
// accepts is an empty array rather than null when input is closed.
nlohmann::json HostWire::state(const State& values) {
    auto qualities = nlohmann::json::array();
    for (const auto& profile : VideoProfile::all()) qualities.push_back(profile.name);
    // "encoder" is the name viewers know the H.264 stream by, whatever encodes it here.
    return {
        {"type", "state"},
        {"version", 1},
        {"title", values.title ? *values.title : std::string(kNoWindowTitle)},
        {"windowId", textOrNull(values.windowID)},
        {"surface", "window"},
        {"surfaceId", values.surfaceID},
        {"videoSsrc", values.videoSSRC},
        {"videoTimestamp", values.videoTimestamp ? nlohmann::json(*values.videoTimestamp) : nullptr},
        {"width", values.width},
        {"height", values.height},
        {"quality", values.quality},
        {"qualities", std::move(qualities)},
        {"encoder", "videotoolbox"},
        {"accepts", values.acceptsInput ? nlohmann::json(acceptedCommands()) : nlohmann::json::array()},
    };
}

nlohmann::json HostWire::send(nlohmann::json message) { return {{"type", "send"}, {"message", std::move(message)}}; }

}  // namespace quillon
