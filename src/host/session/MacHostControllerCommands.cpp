// Viewer commands: the queue that runs them one at a time in arrival order, each only while
// the viewer that sent it is still the current one, and what each command does and answers.
//
// Here and in the controller's other coroutines the result of a co_await is named before a call
// uses it: GCC 12 miscompiles a co_await inside a call's arguments within a condition (the
// coroutine traps on its first resume).

#include <string_view>
#include <utility>

#include "host/core/HostFailure.h"
#include "host/input/HostInput.h"
#include "host/media/HostVideoCapture.h"
#include "host/session/ControlCommand.h"
#include "host/session/ErrorText.h"
#include "host/session/HostWire.h"
#include "host/session/MacHostController.h"
#include "host/session/TransportSession.h"
#include "runtime/Asio.h"
#include "runtime/Log.h"

namespace quillon {

namespace {

HostFailure inputUnavailable() { return HostFailure("INPUT_UNAVAILABLE", "新しい映像の準備中です。"); }

bool isInputCommand(const std::string& type) {
    return type == "pointer" || type == "mouse" || type == "scroll" || type == "key" || type == "text";
}

// The text of `key` in a command as the viewer sent it; empty when missing or not a text.
std::string_view textOf(const nlohmann::json& message, const char* key) {
    if (!message.is_object()) return {};
    const auto value = message.find(key);
    return value != message.end() && value->is_string() ? value->get_ref<const std::string&>() : std::string_view{};
}

// Moves of the pointer come many times a second and are never acknowledged.
bool isMove(const ControlCommand& command) {
    return (command.type() == "pointer" || command.type() == "mouse") && textOf(command.values(), "action") == "move";
}

// The commands that let go of held input: turning one away could leave a key or a button
// pressed on this computer for as long as the viewer goes on sending.
bool releasesHeldInput(const nlohmann::json& message) {
    const auto type = textOf(message, "type");
    if (type == "release_all") return true;
    return (type == "key" || type == "pointer" || type == "mouse") && textOf(message, "action") == "up";
}

// The id of a command that could not be read, for its error reply.
std::optional<std::int64_t> rawID(const nlohmann::json& message) {
    if (!message.is_object()) return std::nullopt;
    const auto id = message.find("id");
    return id == message.end() ? std::nullopt : ControlCommand::exactInteger(*id);
}

}  // namespace

bool MacHostController::inputOpen() const noexcept {
    const auto kind = recoveryPhase_.kind();
    return kind == HostRecoveryPhase::Kind::legacy || kind == HostRecoveryPhase::Kind::resumed;
}

// The queue ----------------------------------------------------------------------------------------

// One runner per queue executes the commands in order, so a flood of commands costs one entry
// each, not a task each. The queue never holds the helper's output back: the command it runs
// may be waiting for one of the helper's events (a recovery generation's registration). Its
// memory is bounded instead by its own length: a pointer move still waiting is replaced by the
// next one (the pointer goes where the viewer's finger is now, and a move is never
// acknowledged), and past the bound further commands are turned away, each answered.
void MacHostController::queueControl(nlohmann::json message, const std::shared_ptr<TransportSession>& child) {
    QueuedCommand command{std::move(message), child, gate_.peerGeneration, inputRevision_};
    if (controlQueue_ && controlQueue_->accepting) {
        auto& queue = *controlQueue_;
        if (!queue.pending.empty() && supersedes(command, queue.pending.back())) {
            queue.pending.back() = std::move(command);
            return;
        }
        const bool releases = releasesHeldInput(command.message);
        if (queue.pending.size() >= (releases ? kMaxQueuedReleases : kMaxQueuedCommands)) {
            turnAway(queue, std::move(command), releases);
            return;
        }
        if (queue.refused != 0) {
            transportLog_->warn("viewer commands turned away while the queue was full: {}", queue.refused);
            queue.refused = 0;
        }
        queue.pending.push_back(std::move(command));
        return;
    }
    controlQueue_ = std::make_shared<ControlQueue>();
    controlQueue_->pending.push_back(std::move(command));
    controlTail_ = runtime::Task<void>::spawn(services_.mainExecutor, drainControl(weak_from_this(), controlQueue_));
}

void MacHostController::turnAway(ControlQueue& queue, QueuedCommand command, bool releases) {
    if (queue.refused++ == 0) {
        transportLog_->warn("viewer commands turned away: {} are waiting", queue.pending.size());
    }
    // Only a flood of releases gets here with a release. What it would have let go of is let
    // go of in its place, by one release of everything for the whole run of them, so the queue
    // still grows by one entry at most.
    if (releases && !queue.pending.back().releaseStandIn) {
        QueuedCommand standIn{nlohmann::json::object(), command.child, command.peerTicket, command.inputRevision, true};
        queue.pending.push_back(std::move(standIn));
    }
    // The viewer waits for every command that carries an id.
    if (const auto id = rawID(command.message)) {
        const HostFailure full("INPUT_UNAVAILABLE", "待っている操作が多すぎるため、この操作を受け付けませんでした。");
        sendError(id, full.code(), full.message());
    }
}

bool MacHostController::supersedes(const QueuedCommand& next, const QueuedCommand& waiting) {
    // A relative move ("mouse") adds to the ones before it and is never replaced.
    const auto absoluteMove = [](const nlohmann::json& message) {
        return textOf(message, "type") == "pointer" && textOf(message, "action") == "move";
    };
    // Each would get the same peer test and the same revision check.
    return next.child == waiting.child && next.peerTicket == waiting.peerTicket &&
           next.inputRevision == waiting.inputRevision && absoluteMove(next.message) && absoluteMove(waiting.message);
}

runtime::Task<void> MacHostController::cancelControlTail() {
    auto tail = std::move(controlTail_);
    controlTail_ = {};
    if (tail.valid()) tail.cancel();
    if (controlQueue_) {
        // Queued commands would end at their peer test; dropping them frees them now.
        controlQueue_->pending.clear();
        controlQueue_->accepting = false;
        controlQueue_.reset();
    }
    return tail;
}

runtime::Awaitable<void> MacHostController::drainControl(std::weak_ptr<MacHostController> weak,
                                                         std::shared_ptr<ControlQueue> queue) {
    while (!queue->pending.empty()) {
        auto next = std::move(queue->pending.front());
        queue->pending.pop_front();

        auto self = weak.lock();
        if (!self) break;
        const bool cancelled = co_await runtime::isCancelled();
        if (!self->peerActive(next.peerTicket, next.child, cancelled)) continue;
        if (next.releaseStandIn) {
            self->input_->releaseAll();
            continue;
        }
        if (self->inputRevision_ != next.inputRevision) {
            self->sendError(rawID(next.message), "INPUT_UNAVAILABLE", "前の画面への操作は失効しました。");
            continue;
        }
        co_await self->control(std::move(next.message), std::move(next.child), next.peerTicket);
    }
    queue->accepting = false;
    queue->pending.clear();
}

// One command -------------------------------------------------------------------------------------

runtime::Awaitable<void> MacHostController::control(nlohmann::json message, std::shared_ptr<TransportSession> child,
                                                    std::uint64_t peerTicket) {
    std::optional<ControlCommand> command;
    std::exception_ptr unreadable;
    try {
        command.emplace(message);
    } catch (...) {
        unreadable = std::current_exception();
    }
    if (unreadable) {
        const bool cancelled = co_await runtime::isCancelled();
        if (peerActive(peerTicket, child, cancelled)) {
            sendError(rawID(message), "INVALID_CONTROL", ErrorText::describe(unreadable));
        }
        co_return;
    }

    const auto id = command->id();
    std::exception_ptr failure;
    try {
        co_await execute(std::move(*command), child, peerTicket);
    } catch (...) {
        failure = std::current_exception();
    }
    // Nothing is answered for a viewer that is gone or replaced.
    const bool cancelledAfterRun = co_await runtime::isCancelled();
    if (failure && peerActive(peerTicket, child, cancelledAfterRun)) answerFailure(failure, id);
}

void MacHostController::answerFailure(std::exception_ptr failure, std::optional<std::int64_t> id) {
    try {
        std::rethrow_exception(failure);
    } catch (const HostFailure& hostFailure) {
        if (hostFailure.invalidatesHeldInput()) input_->releaseAll();
        sendError(id, hostFailure.code(), hostFailure.message());
    } catch (...) {
        sendError(id, "HOST_FAILED", ErrorText::describe(failure));
    }
}

runtime::Awaitable<void> MacHostController::execute(ControlCommand command, std::shared_ptr<TransportSession> child,
                                                    std::uint64_t peerTicket) {
    const auto& type = command.type();
    const auto id = command.id();
    if (!inputOpen() && type != "resume_input" && type != "release_all") throw inputUnavailable();

    if (type == "list_windows") {
        const auto generation = gate_.generation;
        co_await publishWindows(generation);
        // The listing counts for its own generation, even when it failed.
        const bool cancelled = co_await runtime::isCancelled();
        if (id && active(generation, child, cancelled)) send(HostWire::ack(*id));
    } else if (type == "select_window") {
        auto windowID = command.string("windowId");
        std::optional<VideoProfile> sameQuality;
        co_await select(std::move(windowID), std::move(sameQuality), true);
        const bool cancelled = co_await runtime::isCancelled();
        if (id && peerActive(peerTicket, child, cancelled)) send(HostWire::ack(*id));
    } else if (type == "quality") {
        std::optional<VideoProfile> profile = VideoProfile::named(command.string("quality"));
        const bool cancelledBefore = co_await runtime::isCancelled();
        if (selected_) {
            auto windowID = selected_->id;
            co_await select(std::move(windowID), std::move(profile), false);
        } else if (peerActive(peerTicket, child, cancelledBefore)) {
            profile_ = *profile;
            publishState();
        }
        const bool cancelledAfter = co_await runtime::isCancelled();
        if (id && peerActive(peerTicket, child, cancelledAfter)) send(HostWire::ack(*id));
    } else if (type == "release_all") {
        input_->releaseAll();
        if (id) send(HostWire::ack(*id));
    } else if (type == "resume_input") {
        resumeInput(command);
    } else if (type == "hold") {
        input_->hold();
    } else if (type == "ping") {
        send(HostWire::pong(id.value_or(0)));
    } else if (type == "show_confirmation") {
        throw HostFailure("UNSUPPORTED_CONFIRMATION", "Macのシステム確認は遠隔表示できません。Macで確認してください。");
    } else if (isInputCommand(type)) {
        executeInput(command);
    } else {
        throw HostFailure("UNSUPPORTED_INPUT", "対応していない操作です。");
    }
}

void MacHostController::executeInput(const ControlCommand& command) {
    if (!selected_ || !capture_ || !videoTimestamp_) throw inputUnavailable();
    if (!command.surfaceID() || *command.surfaceID() != surfaceID_) {
        throw HostFailure("SURFACE_CHANGED", "画面が切り替わりました。新しい映像から操作してください。");
    }
    input_->execute(command);
    if (command.id() && !isMove(command)) send(HostWire::ack(*command.id()));
}

}  // namespace quillon
