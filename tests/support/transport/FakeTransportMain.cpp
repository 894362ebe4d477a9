// A stand-in for the transport helper, driven by a script so tests can make it behave well or
// badly on purpose. See FakeTransport.h for the script language and the recordings.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Exit status for every script failure; each failure also leaves its reason as a line in the run
// folder's "failures" file.
constexpr int kFailureExit = 97;
// Compared byte for byte against each full input line without its newline, so extra spaces or
// reordered keys do not count as the stop line.
constexpr std::string_view kStopLine = "{\"type\":\"stop\"}";

// Set once in main before any step runs; appendFile, fail and the recording threads build every
// output path from it.
fs::path gRun;  // this run's recording folder

// Opens, appends and closes on every call, so nothing sits in a buffer and a test sees each record
// as soon as the call returns. Open or write errors are dropped without a report.
void appendFile(const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
}

// Uses _exit, so no destructors run and the reader and receiver threads stop mid-work; anything
// already appended stays on disk.
[[noreturn]] void fail(const std::string& why) {
    appendFile(gRun / "failures", why + "\n");
    ::_exit(kFailureExit);
}

// Returns false on any write error other than EINTR, for example when the host has closed its end
// of the pipe; callers turn that into a failure.
bool writeAllTo(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// "\n", "\r", "\t", "\0", "\\" and "\xHH" stand for the bytes they name.
std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash as the very last character is copied as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        const char c = text[++i];
        switch (c) {
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case '0': out.push_back('\0'); break;
            case 'x':
                // Exactly two hex digits are taken after x. With fewer than two characters left,
                // the escape produces no byte.
                if (i + 2 < text.size()) {
                    out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
                    i += 2;
                }
                break;
            default: out.push_back(c); break;
        }
    }
    return out;
}

// ---- standard input ------------------------------------------------------------------------

struct ExitRule {
    // Both rules start as "exit with status 0", so by default the stop line or the end of input
    // ends the process at once.
    std::atomic<bool> exits{true};
    std::atomic<int> code{0};
};

// Reads standard input on its own thread so that script steps can wait for lines with a time bound
// while input keeps being recorded. Call start once before nextLine or waitEof.
class Reader {
public:
    // Read by the reader thread, written by the script steps; the atomics make a rule change
    // visible to the thread without taking the mutex.
    ExitRule onStop, onEof;

    void start() {
        int fds[2];
        // The pipe lets stop wake the poll in run, which otherwise waits on standard input with no
        // time limit.
        if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe2 failed");
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
        thread_ = std::thread([this] { run(); });
    }

    // Stops reading for good; whatever the host writes afterwards stays in the pipe.
    void stop() {
        // Does nothing if start never ran or stop already joined the thread, so close-stdin after
        // stop-reading is harmless.
        if (!thread_.joinable()) return;
        const char byte = 1;
        (void)!::write(wakeWrite_, &byte, 1);
        thread_.join();
    }

    // Returns nullopt on time-out, and also once input has ended and every queued line has been
    // taken. Lines queued before the end are still handed out in order.
    std::optional<std::string> nextLine(std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, bound, [&] { return !lines_.empty() || eof_; })) return std::nullopt;
        if (lines_.empty()) return std::nullopt;
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        return line;
    }

    // Returns true at once if the end has already been seen, even when lines are still queued.
    bool waitEof(std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return eof_; });
    }

private:
    // Every chunk is recorded raw first, then split into lines. A partial line stays in pending
    // until its newline arrives, and a final line with no newline is never queued.
    void run() {
        std::string pending;
        char buffer[65536];
        for (;;) {
            pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // A wake byte ends the thread even when input is also readable, so unread bytes stay
            // in the pipe.
            if (fds[1].revents) return;
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            // A read error other than EINTR counts as the end of input, the same as a zero-byte
            // read.
            if (n <= 0) {
                {
                    std::lock_guard lock(mutex_);
                    eof_ = true;
                }
                changed_.notify_all();
                // Exits from this thread, which is how the process ends when the script has
                // finished and main only pauses.
                if (onEof.exits) ::_exit(onEof.code);
                return;
            }
            appendFile(gRun / "stdin", std::string_view(buffer, static_cast<std::size_t>(n)));
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t feed;
            while ((feed = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, feed);
                pending.erase(0, feed + 1);
                // Lines queued before the stop line in the same chunk are still queued, but the
                // process may exit before any step reads them.
                const bool isStop = line == kStopLine;
                {
                    std::lock_guard lock(mutex_);
                    lines_.push_back(std::move(line));
                }
                changed_.notify_all();
                if (isStop && onStop.exits) ::_exit(onStop.code);
            }
        }
    }

    int wakeRead_ = -1, wakeWrite_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> lines_;
    bool eof_ = false;
};

// ---- RTP recording -------------------------------------------------------------------------

std::string hex(const unsigned char* data, std::size_t size) {
    // Two lowercase hex digits per byte, high nibble first.
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

// Rebuilds H.264 NAL units from RTP payloads (single NAL unit, STAP-A and FU-A packets) and
// records each one, plus an Annex-B stream of the complete units for decoders.
class NalRecorder {
public:
    // Expects the payload only, without the RTP header. The marker and sequence are passed along
    // only to be recorded.
    void packet(std::uint16_t seq, std::uint32_t ts, bool marker, const unsigned char* p, std::size_t n) {
        if (n == 0) return;
        const int type = p[0] & 0x1F;
        // A single-unit packet is recorded as it is. Any fragmented unit still open is first
        // recorded as incomplete.
        if (type >= 1 && type <= 23) {
            abandon();
            emit(std::string(reinterpret_cast<const char*>(p), n), ts, seq, seq, marker, 1, true);
        } else if (type == 24) {  // STAP-A
            abandon();
            // Each aggregated unit has a two-byte big-endian length before it. Parsing stops at
            // the first length that runs past the packet, and the units before it are still
            // recorded.
            std::size_t at = 1;
            while (at + 2 <= n) {
                const std::size_t size = (std::size_t(p[at]) << 8) | p[at + 1];
                at += 2;
                if (at + size > n) break;
                emit(std::string(reinterpret_cast<const char*>(p + at), size), ts, seq, seq, marker, 1, true);
                at += size;
            }
        } else if (type == 28 && n >= 2) {  // FU-A
            // The second byte is the fragment header: bit 0x80 marks the first fragment and bit
            // 0x40 the last.
            const bool start = p[1] & 0x80, end = p[1] & 0x40;
            if (start) {
                abandon();
                // Rebuilds the unit's own header from the top three bits of the first byte and the
                // type from the fragment header. For example, 0x7C and 0x85 give 0x65.
                unit_ = std::string(1, static_cast<char>((p[0] & 0xE0) | (p[1] & 0x1F)));
                firstSeq_ = seq;
                ts_ = ts;
                fragments_ = 0;
                open_ = true;
            } else if (!open_ || seq != static_cast<std::uint16_t>(lastSeq_ + 1) || ts != ts_) {
                abandon();
                return;
            }
            // Skips the two fragment bytes; only the unit's body is added.
            unit_.append(reinterpret_cast<const char*>(p + 2), n - 2);
            lastSeq_ = seq;
            ++fragments_;
            if (end) {
                emit(unit_, ts_, firstSeq_, seq, marker, fragments_, true);
                open_ = false;
                unit_.clear();
            }
        } else {
            // Any other type is only noted; it never reaches the stream file, and it does not
            // close an open fragmented unit.
            nlohmann::json record{{"type", type}, {"unsupported", true}, {"ts", ts}, {"firstSeq", seq}};
            appendFile(gRun / "h264-nals.jsonl", record.dump() + "\n");
        }
    }

private:
    // Incomplete units go only into the record file, never into video.h264, so the stream holds
    // whole units only.
    void abandon() {
        if (!open_) return;
        emit(unit_, ts_, firstSeq_, lastSeq_, false, fragments_, false);
        open_ = false;
        unit_.clear();
    }

    void emit(const std::string& unit, std::uint32_t ts, std::uint16_t first, std::uint16_t last, bool marker,
              int fragments, bool complete) {
        // An empty unit is recorded with type and nri both 0.
        const auto head = unit.empty() ? 0 : static_cast<unsigned char>(unit[0]);
        nlohmann::json record{
            {"type", head & 0x1F}, {"nri", (head >> 5) & 3}, {"size", unit.size()}, {"ts", ts},
            {"firstSeq", first},   {"lastSeq", last},        {"marker", marker},    {"fragments", fragments},
            {"complete", complete}};
        // The stream first: a test that saw the record also sees the unit in the stream.
        if (complete) appendFile(gRun / "video.h264", std::string("\0\0\0\1", 4) + unit);
        appendFile(gRun / "h264-nals.jsonl", record.dump() + "\n");
    }

    std::string unit_;
    bool open_ = false;
    std::uint16_t firstSeq_ = 0, lastSeq_ = 0;
    std::uint32_t ts_ = 0;
    int fragments_ = 0;
};

// Runs on its own thread until recv fails, so one receiver exists per socket. Each datagram gives
// one JSON line in the named file.
void receiveRtp(int socket, std::string name, bool video) {
    NalRecorder nals;
    std::vector<unsigned char> buffer(65536);
    for (;;) {
        const ssize_t n = ::recv(socket, buffer.data(), buffer.size(), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        const auto* p = buffer.data();
        const auto size = static_cast<std::size_t>(n);
        nlohmann::json record{{"size", size}};
        // Anything shorter than the fixed 12-byte header is only marked invalid, with its size.
        if (size < 12) {
            record["invalid"] = true;
        } else {
            // The low four bits count the 4-byte CSRC entries that follow the fixed header.
            const std::size_t csrc = p[0] & 0x0F;
            const std::uint16_t seq = static_cast<std::uint16_t>((p[2] << 8) | p[3]);
            const std::uint32_t ts = (std::uint32_t(p[4]) << 24) | (p[5] << 16) | (p[6] << 8) | p[7];
            const std::uint32_t ssrc = (std::uint32_t(p[8]) << 24) | (p[9] << 16) | (p[10] << 8) | p[11];
            const bool marker = p[1] & 0x80;
            // For example, a CSRC count of 2 gives a 20-byte header. A datagram shorter than that
            // gets no payload fields.
            const std::size_t headerSize = 12 + 4 * csrc;
            record["version"] = p[0] >> 6;
            record["padding"] = bool(p[0] & 0x20);
            record["extension"] = bool(p[0] & 0x10);
            record["csrcCount"] = csrc;
            record["marker"] = marker;
            record["payloadType"] = p[1] & 0x7F;
            record["sequence"] = seq;
            record["timestamp"] = ts;
            record["ssrc"] = ssrc;
            if (size >= headerSize) {
                const std::size_t payloadSize = size - headerSize;
                record["payloadSize"] = payloadSize;
                record["payloadHead"] = hex(p + headerSize, std::min<std::size_t>(payloadSize, 2));
                // Audio payloads are recorded in full; video payloads get only their first two
                // bytes, and their units go to the NAL recorder.
                if (!video) record["payload"] = hex(p + headerSize, payloadSize);
            }
        }
        // The packet is on record before the unit it completes, so a test that saw a unit
        // also sees every packet that built it.
        appendFile(gRun / name, record.dump() + "\n");
        // Applies the same header-size check as above, so the NAL recorder never reads past the
        // datagram.
        if (video && size >= 12 + 4 * std::size_t(p[0] & 0x0F)) {
            const std::size_t headerSize = 12 + 4 * std::size_t(p[0] & 0x0F);
            const std::uint16_t seq = static_cast<std::uint16_t>((p[2] << 8) | p[3]);
            const std::uint32_t ts = (std::uint32_t(p[4]) << 24) | (p[5] << 16) | (p[6] << 8) | p[7];
            nals.packet(seq, ts, p[1] & 0x80, p + headerSize, size - headerSize);
        }
    }
}

// Binds to the loopback address with port 0, so the kernel picks a free port; portOf reads it
// back.
int bindLoopbackUdp() {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (s < 0) fail("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind failed");
    // Video bursts of a key frame arrive faster than one thread records them.
    const int receiveBuffer = 8 << 20;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    return s;
}

// Reads the port back in host byte order.
int portOf(int socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// ---- the script ----------------------------------------------------------------------------

struct Step {
    // Everything after the first space, spaces included, so an argument can be a whole JSON line
    // or pattern.
    std::string command;
    std::string argument;
    int line = 0;
};

// Blank lines and lines starting with # are skipped, but still counted, so the numbers in failure
// messages match the script file.
std::vector<Step> parse(const std::string& text) {
    std::vector<Step> steps;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        const auto space = line.find(' ');
        Step step;
        step.command = line.substr(0, space);
        // A line with no space is a command with an empty argument.
        step.argument = space == std::string::npos ? "" : line.substr(space + 1);
        step.line = number;
        steps.push_back(std::move(step));
    }
    return steps;
}

// Returns an empty string if the file cannot be opened.
std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Accepts "ignore", "exit" (status 0) or "exit N". For example, "exit 3" takes the text from index
// 5, "3", and sets status 3.
void setExitRule(ExitRule& rule, const std::string& argument) {
    if (argument == "ignore") {
        rule.exits = false;
    } else if (argument.rfind("exit", 0) == 0) {
        rule.code = argument.size() > 5 ? std::stoi(argument.substr(5)) : 0;
        rule.exits = true;
    } else {
        fail("bad exit rule: " + argument);
    }
}

// Puts back the default action and unblocks the signal so that raise ends the process with that
// signal, as the host would see a real crash.
[[noreturn]] void dieBySignal(int signal) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(signal, &standard, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    ::_exit(kFailureExit);  // a signal whose default is to be ignored
}

}  // namespace

// Each run records into its own numbered folder, reads its script, then runs the steps in order on
// this thread while the reader thread records and queues input.
int main(int argc, char** argv) {
    const char* dirText = std::getenv("QUILLON_FAKE_TRANSPORT_DIR");
    // Exit statuses 64 and 65 come before any run folder exists, so they are reported on standard
    // error or by status alone.
    if (dirText == nullptr || *dirText == '\0') {
        const char message[] = "fake transport: QUILLON_FAKE_TRANSPORT_DIR is not set\n";
        (void)!::write(STDERR_FILENO, message, sizeof message - 1);
        return 64;
    }
    const fs::path dir = dirText;
    // Takes the first free number. mkdir either creates the folder or fails, so runs started at
    // the same time each get a folder of their own.
    int run = 1;
    for (;; ++run) {
        if (::mkdir((dir / ("run-" + std::to_string(run))).c_str(), 0755) == 0) break;
        if (errno != EEXIST) return 65;
    }
    gRun = dir / ("run-" + std::to_string(run));
    // The pid and arguments are written before the argument check, so a test can inspect even a
    // run that fails it.
    appendFile(gRun / "pid", std::to_string(::getpid()));
    nlohmann::json args = nlohmann::json::array();
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    appendFile(gRun / "args", args.dump());
    if (argc != 2 || std::string_view(argv[1]) != "host") fail("expected the single argument \"host\"");
    // Records -1 when standard input is not a pipe.
    appendFile(gRun / "stdin-capacity", std::to_string(::fcntl(STDIN_FILENO, F_GETPIPE_SZ)));

    // A fake that a broken test forgets is gone on its own after a while.
    ::alarm(60);

    // A script for this run number comes before the shared one. With neither, there are no steps,
    // and the process only reads input.
    fs::path scriptPath = dir / ("script-" + std::to_string(run));
    if (!fs::exists(scriptPath)) scriptPath = dir / "script";
    const auto steps = fs::exists(scriptPath) ? parse(readWhole(scriptPath)) : std::vector<Step>{};

    Reader reader;
    reader.start();
    // The time limit for every waiting step until a "timeout" step changes it.
    std::chrono::milliseconds bound = 20s;
    std::vector<std::thread> receivers;

    for (const auto& step : steps) {
        const auto& c = step.command;
        const auto& a = step.argument;
        // Prefix for failure messages, naming the script line and command.
        const auto where = "line " + std::to_string(step.line) + " (" + c + "): ";
        if (c == "write") {
            if (!writeAllTo(STDOUT_FILENO, a + "\n")) fail(where + "stdout closed");
        } else if (c == "write-raw") {
            if (!writeAllTo(STDOUT_FILENO, unescape(a))) fail(where + "stdout closed");
        } else if (c == "write-repeat" || c == "stderr-repeat") {
            const auto space = a.find(' ');
            const std::size_t count = std::stoul(a.substr(0, space));
            const std::string unit = unescape(space == std::string::npos ? "" : a.substr(space + 1));
            std::string all;
            all.reserve(unit.size() * count);
            for (std::size_t i = 0; i < count; ++i) all += unit;
            const int fd = c == "write-repeat" ? STDOUT_FILENO : STDERR_FILENO;
            if (!writeAllTo(fd, all)) fail(where + "output closed");
        } else if (c == "stderr") {
            if (!writeAllTo(STDERR_FILENO, unescape(a))) fail(where + "stderr closed");
        } else if (c == "media-ready") {
            // Records both ports in "ports" before the receivers start and before the ready line
            // is written.
            const int video = bindLoopbackUdp(), audio = bindLoopbackUdp();
            appendFile(gRun / "ports", std::to_string(portOf(video)) + " " + std::to_string(portOf(audio)));
            receivers.emplace_back(receiveRtp, video, "rtp-video.jsonl", true);
            receivers.emplace_back(receiveRtp, audio, "rtp-audio.jsonl", false);
            const nlohmann::json ready{
                {"type", "media_ready"}, {"videoPort", portOf(video)}, {"audioPort", portOf(audio)}};
            if (!writeAllTo(STDOUT_FILENO, ready.dump() + "\n")) fail(where + "stdout closed");
        } else if (c == "expect-line") {
            auto line = reader.nextLine(bound);
            if (!line) fail(where + "no line arrived; expected " + a);
            if (*line != a) fail(where + "expected " + a + " but read " + *line);
        } else if (c == "wait-line") {
            const std::regex pattern(a);
            for (;;) {
                auto line = reader.nextLine(bound);
                if (!line) fail(where + "no line matching " + a);
                if (std::regex_search(*line, pattern)) break;
            }
        } else if (c == "wait-eof") {
            // Fails on time-out even if lines are still queued.
            if (!reader.waitEof(bound)) fail(where + "standard input did not end");
        } else if (c == "stop-reading") {
            reader.stop();
        } else if (c == "on-stop") {
            setExitRule(reader.onStop, a);
        } else if (c == "on-eof") {
            setExitRule(reader.onEof, a);
        } else if (c == "ignore-sigterm") {
            ::signal(SIGTERM, SIG_IGN);
        } else if (c == "timeout") {
            // Milliseconds.
            bound = std::chrono::milliseconds(std::stol(a));
        } else if (c == "lifetime") {
            ::alarm(static_cast<unsigned>(std::stoul(a)));
        } else if (c == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(a)));
        } else if (c == "wait-signal") {
            // Waits for a file that the test creates in the shared folder, not in the run folder,
            // and checks for it every 5 ms.
            const auto deadline = std::chrono::steady_clock::now() + bound;
            while (!fs::exists(dir / ("signal-" + a))) {
                if (std::chrono::steady_clock::now() > deadline) fail(where + "no signal " + a);
                std::this_thread::sleep_for(5ms);
            }
        } else if (c == "write-signalled") {
            // What the test decided after the run began (ids the host made up, for one).
            const auto signalled = dir / ("signal-" + a);
            const auto deadline = std::chrono::steady_clock::now() + bound;
            while (!fs::exists(signalled)) {
                if (std::chrono::steady_clock::now() > deadline) fail(where + "no signal " + a);
                std::this_thread::sleep_for(5ms);
            }
            if (!writeAllTo(STDOUT_FILENO, readWhole(signalled) + "\n")) fail(where + "stdout closed");
        } else if (c == "note") {
            // Creates an empty marker file in the run folder; the test checks whether the file
            // exists.
            appendFile(gRun / ("note-" + a), "");
        } else if (c == "close-stdin") {
            // Stops the reader thread first, so it is no longer polling standard input when that
            // descriptor is closed.
            reader.stop();
            ::close(STDIN_FILENO);
        } else if (c == "close-stdout") {
            ::close(STDOUT_FILENO);
        } else if (c == "close-stderr") {
            ::close(STDERR_FILENO);
        } else if (c == "exit") {
            ::_exit(std::stoi(a));
        } else if (c == "kill") {
            // The argument is a signal number.
            dieBySignal(std::stoi(a));
        } else if (c == "hang") {
            // Only a signal, the alarm, or a stop or end-of-input exit from the reader thread ends
            // the process from here.
            for (;;) ::pause();
        } else {
            fail(where + "unknown step");
        }
    }
    // The script is done: go on reading until the stop line or the end of standard input,
    // as the real helper does.
    for (;;) ::pause();
}
