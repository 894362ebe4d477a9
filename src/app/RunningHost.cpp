#include "app/RunningHost.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <utility>

#include "platform/xdg/SchemeCallbackClient.h"

namespace quillon::app {

namespace {

using Clock = std::chrono::steady_clock;
using Answer = platform::SchemeCallbackClient::Answer;
using platform::InstanceLock;
using platform::InstanceLockWait;

RunningHost::Claim hosting(InstanceLock lock) {
    RunningHost::Claim claim;
    claim.outcome = RunningHost::Outcome::host;
    claim.lock.emplace(std::move(lock));
    return claim;
}

RunningHost::Claim endsWith(RunningHost::Outcome outcome) {
    RunningHost::Claim claim;
    claim.outcome = outcome;
    return claim;
}

}  // namespace

RunningHost::Claim RunningHost::claim(const std::string& socketPath, std::chrono::nanoseconds bound,
                                      const std::function<void()>& waiting) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(bound);
    bool told = false;
    const std::function<void()> tell = [&] {
        if (!std::exchange(told, true) && waiting) waiting();
    };
    // Asks whoever serves the socket; silence past the patience is said at once, and waited on.
    const auto ask = [&] {
        return platform::SchemeCallbackClient::ask(socketPath, showPanelRequest, deadline,
                                                   Clock::now() + answerPatience, tell);
    };

    std::optional<InstanceLock> lock;
    try {
        InstanceLock::ensureDirectory(socketPath);
        lock = InstanceLock::tryTake(socketPath);
    } catch (const std::exception& error) {
        Claim claim;
        claim.outcome = Outcome::alone;
        claim.problem = error.what();
        return claim;
    }

    if (lock) {
        // A host from before its lock file was cleaned away still serves the socket on a lock of
        // its own: this start hands over to it as to any host, and runs nothing beside it. With
        // no file at the path nothing can serve it (nor could anything at a path too long to
        // bind).
        std::error_code unseen;
        if (!std::filesystem::exists(std::filesystem::symlink_status(socketPath, unseen))) {
            return hosting(std::move(*lock));
        }
        while (true) {
            switch (ask()) {
                case Answer::noServer: return hosting(std::move(*lock));
                case Answer::taken: return endsWith(Outcome::shown);
                case Answer::notWaiting: return endsWith(Outcome::refused);
                case Answer::ended: continue;
                case Answer::failed: return endsWith(Outcome::unanswered);
            }
        }
    }

    // From here on the lock is another host's: this start is never a host without it.
    try {
        InstanceLockWait wait(socketPath);
        while (Clock::now() < deadline) {
            if (wait.lockTaken()) return hosting(wait.take());
            switch (ask()) {
                case Answer::taken: return endsWith(Outcome::shown);
                case Answer::notWaiting: return endsWith(Outcome::refused);
                // Held until the holder ended or serves again: whichever it is, see afresh.
                case Answer::ended: continue;
                case Answer::noServer:
                case Answer::failed: break;
            }
            // The holder does not listen yet, has let its socket go on its way out, or broke
            // the exchange off: wait until it serves or lets the lock go.
            tell();
            switch (wait.waitUntil(deadline)) {
                case InstanceLockWait::Event::lockTaken: return hosting(wait.take());
                case InstanceLockWait::Event::socketAppeared: continue;
                case InstanceLockWait::Event::deadline: break;
            }
        }
        if (wait.lockTaken()) return hosting(wait.take());
    } catch (const std::exception&) {
        // The wait itself failed: running beside the holder is the one thing not to do.
    }
    return endsWith(Outcome::unanswered);
}

}  // namespace quillon::app
