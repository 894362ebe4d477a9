#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/session/controller/ControllerFixture.h"

namespace quillon::testing {

// A controller serving a viewer: the fake helper registers, announces its media ports (real
// loopback sockets that record what reaches them) and reports the viewer connected, then only
// reads. The test hands further helper events straight to the controller and reads every line
// the helper received. The desktop shows one window, "Editor", that the catalog can pair and
// the input layer can raise.
class ServingFixture : public ControllerFixture {
protected:
    static constexpr AccessibilityElement kEditorWindow{11};
    static constexpr AccessibilityElement kEditorContent{12};

    ServingFixture() {
        desktop.trusted = true;
        placeEditor({0, 0, 800, 600});
    }

    // Moves or resizes the window on both sides of the desktop.
    void placeEditor(DisplayRect frame, bool onScreen = true) {
        desktop.windows = {FakeWindowDesktop::window(101, 500, "Editor", frame)};
        desktop.windows.front().onScreen = onScreen;
        desktop.setApplicationWindows(500, {{kEditorWindow, "Editor", frame}});
        input.showWindow(500, 101, frame, kEditorWindow, kEditorContent, "Editor");
    }

    // `more` adds the helper's steps after the connection.
    void connect(const std::function<void(FakeTransportScript&)>& more = {}) {
        FakeTransportScript script;
        script.writeEvent({{"type", "status"}, {"state", "registered"}})
            .mediaReady()
            .writeEvent({{"type", "status"}, {"state", "connected"}});
        if (more) more(script);
        fake.setScript(script);
        makeReady();
        session = listenRun(1);
        ASSERT_TRUE(waitFor([&] { return fake.stdinLines().size() >= 3; })) << "no window list and state";
        ASSERT_EQ(controller->catalog().entries().size(), 1u);
        editorID = controller->catalog().entries().begin()->first;
    }

    void event(const nlohmann::json& value) { probe->receive(value, session); }
    void command(const nlohmann::json& message) { event({{"type", "control"}, {"message", message}}); }

    // Every line the helper read after its start line, parsed.
    std::vector<nlohmann::json> lines() const {
        std::vector<nlohmann::json> parsed;
        const auto raw = fake.stdinLines();
        for (std::size_t i = 1; i < raw.size(); ++i) parsed.push_back(nlohmann::json::parse(raw[i]));
        return parsed;
    }

    // The viewer messages (inside `send` lines), in order.
    std::vector<nlohmann::json> messages() const {
        std::vector<nlohmann::json> found;
        for (const auto& line : lines()) {
            if (line.value("type", "") == "send") found.push_back(line["message"]);
        }
        return found;
    }

    std::optional<nlohmann::json> lastOf(const std::string& type, std::size_t from = 0) const {
        const auto all = messages();
        for (std::size_t i = all.size(); i > from; --i) {
            if (all[i - 1].value("type", "") == type) return all[i - 1];
        }
        return std::nullopt;
    }

    bool acked(std::int64_t id) const {
        const auto all = messages();
        return std::any_of(all.begin(), all.end(), [&](const nlohmann::json& message) {
            return message.value("type", "") == "ack" && message.value("id", std::int64_t{-1}) == id;
        });
    }

    // The error messages without an id, from message `from` on.
    std::vector<nlohmann::json> plainErrors(std::size_t from = 0) const {
        std::vector<nlohmann::json> found;
        const auto all = messages();
        for (std::size_t i = from; i < all.size(); ++i) {
            if (all[i].value("type", "") == "error" && !all[i].contains("id")) found.push_back(all[i]);
        }
        return found;
    }

    // The helper lines of one type outside `send` (the recovery lines).
    std::vector<nlohmann::json> helperLines(const std::string& type) const {
        std::vector<nlohmann::json> found;
        for (const auto& line : lines()) {
            if (line.value("type", "") == type) found.push_back(line);
        }
        return found;
    }

    // Selects the editor through the viewer's command and waits for its acknowledgement.
    void selectEditor(std::int64_t id) {
        command({{"type", "select_window"}, {"windowId", editorID}, {"id", id}});
        ASSERT_TRUE(waitFor([&] { return acked(id); })) << "selection " << id << " was not acknowledged";
    }

    // A left click in the middle of the picture of `surface`: a press (`downID`), a release.
    void click(std::int64_t surface, std::int64_t downID, std::int64_t upID) {
        for (const auto* action : {"down", "up"}) {
            command({{"type", "pointer"},
                     {"action", action},
                     {"button", "left"},
                     {"x", 0.5},
                     {"y", 0.5},
                     {"surfaceId", surface},
                     {"id", std::string(action) == "down" ? downID : upID}});
        }
    }

    std::shared_ptr<TransportSession> session;
    std::string editorID;
};

}  // namespace quillon::testing
