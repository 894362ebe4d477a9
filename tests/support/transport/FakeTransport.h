#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillon::testing {

// A script for the fake transport helper: one step per line, "command argument". The fake
// runs the steps in order, then keeps reading its standard input until the stop line or the
// end of input, which end it with status 0 unless `onStop`/`onEof` said otherwise.
//
// Steps (the argument runs to the end of the line; "escaped" arguments understand \n, \r,
// \t, \0, \\ and \xHH):
//   write <text>                  the text and a line feed, in one write
//   write-raw <escaped>           exactly these bytes, in one write (partial lines, CRLF,
//                                 several lines at once, a line split over several steps)
//   write-repeat <n> <escaped>    the bytes n times over, without a line feed
//   stderr <escaped>              bytes on standard error; stderr-repeat <n> <escaped>
//   media-ready                   binds two UDP ports on 127.0.0.1, records the RTP packets
//                                 they receive and announces them in a `media_ready` line
//   expect-line <text>            the next line read must be exactly this
//   wait-line <regex>             skips lines until one matches (ECMAScript, searched)
//   wait-eof                      waits until standard input ends
//   stop-reading                  reads nothing more; what the host writes stays in the pipe
//   on-stop exit <n> | ignore     what the stop line does (default: exit 0)
//   on-eof exit <n> | ignore      what the end of standard input does (default: exit 0)
//   ignore-sigterm                survives the termination request
//   close-stdin | close-stdout | close-stderr
//   wait-signal <name>            waits until the test calls FakeTransport::signal(name)
//   write-signalled <name>        waits until the test calls FakeTransport::signal(name, line),
//                                 then writes that line and a line feed
//   note <name>                   lets the test see (FakeTransport::noted) that it got here
//   timeout <ms>                  bound of the waiting steps (default 20000); a step that
//                                 runs out of it fails the run
//   lifetime <s>                  the fake ends itself (SIGALRM) after this (default 60)
//   sleep <ms>                    pauses (for misbehaviour only; never to synchronise)
//   exit <n>                      exits with status n at once
//   kill <signal>                 dies by the signal
//   hang                          does nothing more, forever
// A failed expectation is written to the run's failure record and ends the fake with 97.
class FakeTransportScript {
public:
    FakeTransportScript& write(std::string_view line) { return step("write", line); }
    // The event written compact with sorted keys, as one line.
    FakeTransportScript& writeEvent(const nlohmann::json& event) { return step("write", event.dump()); }
    FakeTransportScript& writeRaw(std::string_view bytes) { return step("write-raw", escape(bytes)); }
    FakeTransportScript& writeRepeated(std::size_t count, std::string_view bytes) {
        return step("write-repeat", std::to_string(count) + " " + escape(bytes));
    }
    FakeTransportScript& writeError(std::string_view bytes) { return step("stderr", escape(bytes)); }
    FakeTransportScript& writeErrorRepeated(std::size_t count, std::string_view bytes) {
        return step("stderr-repeat", std::to_string(count) + " " + escape(bytes));
    }
    FakeTransportScript& mediaReady() { return step("media-ready", ""); }
    FakeTransportScript& expectLine(std::string_view line) { return step("expect-line", line); }
    FakeTransportScript& waitLine(std::string_view regex) { return step("wait-line", regex); }
    FakeTransportScript& waitEof() { return step("wait-eof", ""); }
    FakeTransportScript& stopReading() { return step("stop-reading", ""); }
    FakeTransportScript& onStopExit(int status) { return step("on-stop", "exit " + std::to_string(status)); }
    FakeTransportScript& onStopIgnore() { return step("on-stop", "ignore"); }
    FakeTransportScript& onEofExit(int status) { return step("on-eof", "exit " + std::to_string(status)); }
    FakeTransportScript& onEofIgnore() { return step("on-eof", "ignore"); }
    // Neither the stop line nor the end of input ends the fake.
    FakeTransportScript& ignoreStop() { return onStopIgnore().onEofIgnore(); }
    FakeTransportScript& ignoreSigterm() { return step("ignore-sigterm", ""); }
    FakeTransportScript& closeStdin() { return step("close-stdin", ""); }
    FakeTransportScript& closeStdout() { return step("close-stdout", ""); }
    FakeTransportScript& closeStderr() { return step("close-stderr", ""); }
    FakeTransportScript& waitSignal(std::string_view name) { return step("wait-signal", name); }
    FakeTransportScript& writeSignalled(std::string_view name) { return step("write-signalled", name); }
    FakeTransportScript& note(std::string_view name) { return step("note", name); }
    FakeTransportScript& timeout(std::chrono::milliseconds bound) {
        return step("timeout", std::to_string(bound.count()));
    }
    FakeTransportScript& lifetime(std::chrono::seconds bound) {
        return step("lifetime", std::to_string(bound.count()));
    }
    FakeTransportScript& sleepFor(std::chrono::milliseconds pause) {
        return step("sleep", std::to_string(pause.count()));
    }
    FakeTransportScript& exit(int status) { return step("exit", std::to_string(status)); }
    FakeTransportScript& killWith(int signal) { return step("kill", std::to_string(signal)); }
    FakeTransportScript& hang() { return step("hang", ""); }

    const std::string& text() const { return text_; }

    // Spells bytes for an escaped argument.
    static std::string escape(std::string_view bytes);

private:
    FakeTransportScript& step(std::string_view command, std::string_view argument);
    std::string text_;
};

// One test's control folder for the fake transport helper. While it lives the environment
// variable QUILLON_FAKE_TRANSPORT_DIR names the folder, so every helper started from this
// process (through TransportSession or the session controller) runs its script there.
// Each start of the helper is one "run", numbered from 1 in start order; a run takes the
// script "script-<n>" when the test wrote one, else the common "script".
//
// Recordings of run n (read them once the run has ended, or wait for them):
//   stdin               every byte the fake read from standard input
//   args, pid           its arguments (JSON array) and process id
//   stdin-capacity      the capacity of its standard-input pipe, in bytes
//   ports               "video audio" after media-ready
//   rtp-video.jsonl,    one JSON object per RTP packet: version, padding, extension,
//   rtp-audio.jsonl     csrcCount, marker, payloadType, sequence, timestamp, ssrc, size,
//                       payloadSize, payloadHead (first two payload bytes, hex) and, for
//                       audio, payload (hex)
//   h264-nals.jsonl     each NAL unit rebuilt from the video packets (FU-A, STAP-A, single):
//                       type, nri, size, ts, firstSeq, lastSeq, marker, fragments, complete
//   video.h264          the complete NAL units as an Annex-B stream
//   failures            failed expectations of the script
class FakeTransport {
public:
    FakeTransport();
    ~FakeTransport();
    FakeTransport(const FakeTransport&) = delete;
    FakeTransport& operator=(const FakeTransport&) = delete;

    // The fake helper executable.
    static std::filesystem::path executable();

    const std::filesystem::path& directory() const { return directory_; }

    void setScript(const FakeTransportScript& script);
    void setScript(int run, const FakeTransportScript& script);

    // Releases a `wait-signal <name>` step.
    void signal(std::string_view name) const;
    // Releases a `write-signalled <name>` step with the line it writes.
    void signal(std::string_view name, std::string_view line) const;

    int runCount() const;
    std::filesystem::path runDirectory(int run) const;

    std::string stdinBytes(int run = 1) const;
    // The complete lines read (without their line feeds).
    std::vector<std::string> stdinLines(int run = 1) const;
    std::vector<std::string> arguments(int run = 1) const;
    std::string failures(int run = 1) const;
    std::optional<int> pid(int run = 1) const;
    std::optional<std::size_t> stdinCapacity(int run = 1) const;
    bool noted(std::string_view name, int run = 1) const;
    // (video, audio) once the run announced its ports.
    std::optional<std::pair<int, int>> ports(int run = 1) const;

    enum class Stream { video, audio };
    std::vector<nlohmann::json> rtpPackets(Stream stream, int run = 1) const;
    std::vector<nlohmann::json> nalUnits(int run = 1) const;
    std::string annexB(int run = 1) const;

    // Polls the recordings until `done` holds or `bound` passes; for recordings that no event
    // of the code under test announces (RTP packets, notes).
    static bool waitUntil(const std::function<bool()>& done,
                          std::chrono::milliseconds bound = std::chrono::seconds(10));

private:
    std::string read(int run, std::string_view name) const;
    std::vector<nlohmann::json> readJsonLines(int run, std::string_view name) const;

    std::filesystem::path directory_;
    std::optional<std::string> previous_;
};

}  // namespace quillon::testing
