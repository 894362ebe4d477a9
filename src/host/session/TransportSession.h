#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/Asio.h"
#include "runtime/Clock.h"
#include "runtime/Sleep.h"

namespace runtime {
class BlockingPool;
}

namespace quillon {

class HelperLauncher;
class HelperProcess;
class PipeReader;

// One run of the transport helper: the child process, the host's lines to its standard
// input, its events from its standard output, and an orderly, bounded stop.
//
// Threads: events and the exit status are delivered on the main executor given at creation,
// in the order of the helper's lines, the exit status last. At most `maxEventsInFlight` events
// wait for the main executor at a time; the read loop reads nothing more meanwhile, so a helper
// that writes faster than the main thread takes its events waits in its own pipe instead of
// growing the host's queues. An event counts only until its handler returns: work the handler
// queues for later is bounded by its owner, never by holding the link's output unread, which
// would starve the events that such work may be waiting for. Writes run one at a
// time on the blocking pool and never block (the helper's standard input is non-blocking, so a
// full pipe fails the write instead of stalling). Reading the helper's output and draining its
// error output each have a thread of their own, since both block until the helper closes its
// end.
//
// Lifetime: the object is shared. While the helper's output is being read the read thread
// keeps it alive; dropping the last reference never stops the helper, `stopAndWait` does.
class TransportSession : public std::enable_shared_from_this<TransportSession> {
public:
    // The stop bounds and poll period, and the clock and sleep they are measured with; tests
    // shorten or replace them.
    struct Options {
        std::chrono::nanoseconds pollInterval = std::chrono::milliseconds(100);
        std::chrono::nanoseconds stopLineBound = std::chrono::seconds(5);   // writing `stop`
        std::chrono::nanoseconds exitBound = std::chrono::seconds(5);       // exiting after it
        std::chrono::nanoseconds terminateBound = std::chrono::seconds(2);  // after SIGTERM
        runtime::MonotonicNow now = &runtime::monotonicNow;
        runtime::Sleeper sleep = &runtime::sleep;
        // Events posted to the main executor and not yet handled, beyond which the read loop
        // waits (at least 1).
        std::size_t maxEventsInFlight = 1024;
    };

    // One decoded helper event, or a synthetic `error` event of the link itself.
    using EventHandler = std::function<void(const nlohmann::json& event)>;
    // The helper's exit code, or the number of the signal that ended it.
    using ExitHandler = std::function<void(std::int32_t status)>;
    // The longest helper line accepted, without its line feed.
    static constexpr std::size_t kMaxLineBytes = 65536;
    // How much of the helper's error output is logged: its last bytes.
    static constexpr std::size_t kErrorTailBytes = 2000;
    // The capacity asked for the helper's standard-input pipe.
    static constexpr std::size_t kInputPipeCapacity = 1 << 20;

    // Prepares the helper at `executable` (started later with the single argument "host")
    // and its three pipes, through `launcher` (used only during the call). `mainExecutor` must
    // be serial. Writes run on `blocking`, which must outlive the session's writes. Throws HostFailure
    // "TRANSPORT_MISSING" when the path is not an executable file and "TRANSPORT_PIPE_FAILED" when the pipes cannot be
    // prepared.
    static std::shared_ptr<TransportSession> create(runtime::Executor mainExecutor, runtime::BlockingPool& blocking,
                                                    HelperLauncher& launcher, std::filesystem::path executable);
    static std::shared_ptr<TransportSession> create(runtime::Executor mainExecutor, runtime::BlockingPool& blocking,
                                                    HelperLauncher& launcher, std::filesystem::path executable,
                                                    Options options);
    ~TransportSession();
    TransportSession(const TransportSession&) = delete;
    TransportSession& operator=(const TransportSession&) = delete;

    // Assigned on the main thread before `start`; each is read when a delivery runs, so
    // clearing one stops later deliveries.
    EventHandler onEvent;
    ExitHandler onExit;

    // Launches the helper and writes the `start` line. Call once, on the main thread. Throws
    // std::system_error when the launch fails (nothing is ever delivered then), or the error
    // of building the `start` line, with the helper already running.
    void start(std::string server, std::string signalHeader, std::vector<std::string> stunURLs,
               std::optional<std::int64_t> inputRecoveryVersion);

    // Queues one host line, written compact with sorted keys. Throws HostFailure
    // "INVALID_MESSAGE" for a value JSON cannot hold (not an object, a non-finite number,
    // binary data) and nlohmann's error for text that is not UTF-8. A line that cannot be
    // delivered is reported later as the synthetic "TRANSPORT_WRITE_FAILED" event; after a
    // stop, a failed write, invalid output or the helper's end, lines are dropped silently.
    void send(const nlohmann::json& line);

    // Writes the `stop` line, closes the helper's standard input and waits for the helper to
    // end, polling; sends one SIGTERM when it does not end in time. Returns at once when the
    // helper does not run. Throws HostFailure "TRANSPORT_STOP_FAILED" when the stop line could
    // not be delivered, or the helper needed or ignored the termination request; throws the
    // cancellation error, without signalling the helper, when the awaiting task is cancelled.
    runtime::Awaitable<void> stopAndWait();

    // True from a successful launch until the helper has ended. Any thread.
    bool isRunning() const;

    // Events posted and not yet handled. Any thread.
    std::size_t eventsInFlight() const;

private:
    struct DeliveryWindow;
    // Keeps one delivered event counted in flight until it is dropped.
    using DeliveryHold = std::shared_ptr<const void>;
    struct StopReceipt;
    struct WriteState;

    TransportSession(runtime::Executor mainExecutor, runtime::BlockingPool& blocking, Options options);

    void deliverEvent(nlohmann::json event, DeliveryHold slot);
    void notify(std::string_view code, std::string_view message);
    void writeLine(std::string line);
    void runStopWork(const std::shared_ptr<StopReceipt>& receipt);
    void closeInputAfterInvalidOutput();
    void readerFinished();
    void helperEnded(int status);
    void deliverExitIfReady(std::unique_lock<std::mutex> lock);
    runtime::Awaitable<void> forceStop();
    // Polls `condition` every poll interval for up to `bound`; true when it came to hold.
    runtime::Awaitable<bool> poll(std::function<bool()> condition, std::chrono::nanoseconds bound);

    static void readLoop(std::shared_ptr<TransportSession> self, std::unique_ptr<PipeReader> output);
    static void drainErrorOutput(std::unique_ptr<PipeReader> errorOutput);

    const runtime::Executor main_;
    const Options options_;
    std::unique_ptr<HelperProcess> process_;
    // Write queue: serial jobs on the blocking pool; owns the helper's standard input.
    std::shared_ptr<WriteState> write_;
    // Counts the events in flight; shared with the holds, which may outlive the session.
    std::shared_ptr<DeliveryWindow> window_;
    // Handed to the read and drain threads at `start`.
    std::unique_ptr<PipeReader> output_;
    std::unique_ptr<PipeReader> errorOutput_;
    bool started_ = false;

    // The exit is delivered once both the read loop has ended and the helper has been reaped.
    std::mutex exitMutex_;
    bool readerDone_ = false;
    std::optional<int> exitStatus_;
    bool exitDelivered_ = false;
};

}  // namespace quillon
