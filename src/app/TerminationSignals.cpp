/*
 * Turns SIGTERM, SIGINT and SIGHUP into a call on the Qt main thread through a self-pipe: the
 * handler sets a shared pending flag and writes one byte, and a socket notifier on the read end
 * drains the pipe and runs the callback. The constructor makes the pipe and its reader before
 * installing the handlers, and the destructor puts the default handlers back before closing the
 * pipe. The pipe ends and the flag are process globals, so only one instance can work at a time.
 */
#include "app/TerminationSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cerrno>
#include <system_error>

#include <QSocketNotifier>

namespace quillon::app {

namespace {

// The constructor installs the handler for these same signals and the destructor resets them.
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's ends; the write end is all the handler touches.
int gSignalPipe[2] = {-1, -1};

// Set before the byte is written and cleared only after the callback returns, so `pending()` is
// true from arrival until the end is handled.
std::atomic<bool> gPending{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void onTerminationSignal(int) {
    // The write can change errno, which the interrupted code may be about to read.
    const int saved = errno;
    gPending.store(true);
    const char byte = 1;
    // A full pipe already holds a pending request; nothing is lost by dropping this one.
    [[maybe_unused]] auto written = ::write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

bool TerminationSignals::pending() noexcept { return gPending.load(); }

TerminationSignals::TerminationSignals(std::function<void()> onSignal) : onSignal_(std::move(onSignal)) {
    // Non-blocking, so the handler never stalls on a full pipe and the drain loop ends with -1
    // once the pipe is empty.
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "signal pipe");
    }
    notifier_ = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] {
        char buffer[64];
        // Draining every byte turns several queued signals into a single callback and stops the
        // notifier firing again.
        while (::read(gSignalPipe[0], buffer, sizeof buffer) > 0) {
        }
        if (onSignal_) onSignal_();
        gPending.store(false);
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // SA_RESTART makes most system calls interrupted by these signals resume instead of failing
    // with EINTR.
    for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    // Defaults come back before the pipe closes, so the handler cannot write to a closed or reused
    // descriptor.
    for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
    delete notifier_;
    ::close(gSignalPipe[0]);
    ::close(gSignalPipe[1]);
    gSignalPipe[0] = gSignalPipe[1] = -1;
}

}  // namespace quillon::app
