#pragma once

#include <sys/types.h>
#include <chrono>
#include <optional>
#include <string>

namespace quillon::testing {

// Drives one quillon_tone_player process (see TonePlayerMain.cpp) playing into `server`.
class TonePlayer {
public:
    explicit TonePlayer(const std::string& server);
    ~TonePlayer();
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

    pid_t pid() const { return pid_; }

    // A new stream playing `frequency` Hz; returns once it exists on the server.
    void play(double frequency);
    // Switches the first stream to `frequency`; returns the monotonic time at which the new tone
    // leaves the sink.
    std::chrono::nanoseconds retune(double frequency);
    // A child process playing `frequency`; returns its pid once it plays.
    pid_t child(double frequency);

private:
    void send(const std::string& line);
    // The next line that begins with `prefix`, waiting at most a bound; throws otherwise.
    std::string expect(const std::string& prefix);
    std::optional<std::string> readLine(std::chrono::milliseconds bound);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffered_;
};

}  // namespace quillon::testing
