/*
 * Test-side control of the fake transport helper. FakeTransportScript builds the step text one
 * line at a time. FakeTransport makes a fresh temporary folder and points
 * QUILLON_FAKE_TRANSPORT_DIR at it for as long as it lives, so it must exist before any helper
 * starts. It writes scripts and signal files into that folder and reads each run's recordings back
 * from "run-<n>" subfolders. A recording file that does not exist reads as empty text, so the
 * readers return empty results or nullopt rather than throwing.
 */
#include "support/transport/FakeTransport.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace quillon::testing {

namespace fs = std::filesystem;

// Backslash is doubled, line feed and carriage return become \n and \r, and every other control
// byte and DEL becomes \x with two lowercase hex digits: 0x1B gives "\x1b" and a tab gives "\x09".
// Bytes of 0x80 and above pass through unchanged, and the result never holds a raw line feed.
std::string FakeTransportScript::escape(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            // High nibble first, then low nibble.
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

FakeTransportScript& FakeTransportScript::step(std::string_view command, std::string_view argument) {
    // The fake reads one step per line, so a line feed here would start a new step; escaped
    // arguments never reach this check with one.
    if (argument.find('\n') != std::string_view::npos) {
        throw std::invalid_argument("a script step cannot span lines; use writeRaw");
    }
    text_.append(command);
    // An empty argument leaves the bare command, such as "hang\n".
    if (!argument.empty()) text_.append(" ").append(argument);
    text_.push_back('\n');
    return *this;
}

FakeTransport::FakeTransport() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the string's own buffer is passed to it.
    std::string pattern = (fs::temp_directory_path() / "quillon-fake-transport-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    directory_ = pattern;
    // Kept so the destructor can restore an outer value instead of unsetting it.
    if (const char* old = std::getenv("QUILLON_FAKE_TRANSPORT_DIR")) previous_ = old;
    ::setenv("QUILLON_FAKE_TRANSPORT_DIR", directory_.c_str(), 1);
}

FakeTransport::~FakeTransport() {
    if (previous_) {
        ::setenv("QUILLON_FAKE_TRANSPORT_DIR", previous_->c_str(), 1);
    } else {
        ::unsetenv("QUILLON_FAKE_TRANSPORT_DIR");
    }
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(directory_, ignored);
}

fs::path FakeTransport::executable() { return QUILLON_FAKE_TRANSPORT_EXECUTABLE; }

void FakeTransport::setScript(const FakeTransportScript& script) {
    // The file is truncated, so a later call replaces the script for runs that start after it.
    std::ofstream(directory_ / "script", std::ios::binary | std::ios::trunc) << script.text();
}

void FakeTransport::setScript(int run, const FakeTransportScript& script) {
    std::ofstream(directory_ / ("script-" + std::to_string(run)), std::ios::binary | std::ios::trunc) << script.text();
}

// An empty file with this name is the whole signal.
void FakeTransport::signal(std::string_view name) const { std::ofstream(directory_ / ("signal-" + std::string(name))); }

void FakeTransport::signal(std::string_view name, std::string_view line) const {
    // Written aside and renamed, so the fake never reads half a line.
    const auto target = directory_ / ("signal-" + std::string(name));
    const auto partial = directory_ / ("partial-" + std::string(name));
    // The temporary stream is flushed and closed at the end of this statement, before the rename.
    std::ofstream(partial, std::ios::binary) << line;
    std::filesystem::rename(partial, target);
}

// Counts consecutive run folders from run-1 and stops at the first missing number.
int FakeTransport::runCount() const {
    int count = 0;
    while (fs::exists(runDirectory(count + 1))) ++count;
    return count;
}

fs::path FakeTransport::runDirectory(int run) const { return directory_ / ("run-" + std::to_string(run)); }

std::string FakeTransport::read(int run, std::string_view name) const {
    std::ifstream in(runDirectory(run) / std::string(name), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<nlohmann::json> FakeTransport::readJsonLines(int run, std::string_view name) const {
    std::vector<nlohmann::json> out;
    // The fake may be writing a record while we read: only lines it has ended count.
    auto text = read(run, name);
    // For "a\nb" only "a\n" is kept; text with no line feed keeps nothing.
    const auto ended = text.rfind('\n');
    text.resize(ended == std::string::npos ? 0 : ended + 1);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Blank lines are skipped; a malformed ended line makes parse throw.
        if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    }
    return out;
}

std::string FakeTransport::stdinBytes(int run) const { return read(run, "stdin"); }

std::vector<std::string> FakeTransport::stdinLines(int run) const {
    std::vector<std::string> lines;
    const std::string bytes = stdinBytes(run);
    std::size_t start = 0, feed;
    // A trailing unterminated fragment is dropped: "x\ny" yields only "x".
    while ((feed = bytes.find('\n', start)) != std::string::npos) {
        lines.push_back(bytes.substr(start, feed - start));
        start = feed + 1;
    }
    return lines;
}

std::vector<std::string> FakeTransport::arguments(int run) const {
    const std::string text = read(run, "args");
    // Empty text means the file has not been written yet.
    if (text.empty()) return {};
    return nlohmann::json::parse(text).get<std::vector<std::string>>();
}

std::string FakeTransport::failures(int run) const { return read(run, "failures"); }

std::optional<int> FakeTransport::pid(int run) const {
    const std::string text = read(run, "pid");
    if (text.empty()) return std::nullopt;
    return std::stoi(text);
}

std::optional<std::size_t> FakeTransport::stdinCapacity(int run) const {
    const std::string text = read(run, "stdin-capacity");
    // A missing file, or a value starting with '-', gives nullopt.
    if (text.empty() || text[0] == '-') return std::nullopt;
    return std::stoul(text);
}

bool FakeTransport::noted(std::string_view name, int run) const {
    return fs::exists(runDirectory(run) / ("note-" + std::string(name)));
}

std::optional<std::pair<int, int>> FakeTransport::ports(int run) const {
    std::istringstream in(read(run, "ports"));
    int video = 0, audio = 0;
    // Both integers must be read; a missing or partial file gives nullopt.
    if (!(in >> video >> audio)) return std::nullopt;
    return std::make_pair(video, audio);
}

std::vector<nlohmann::json> FakeTransport::rtpPackets(Stream stream, int run) const {
    return readJsonLines(run, stream == Stream::video ? "rtp-video.jsonl" : "rtp-audio.jsonl");
}

std::vector<nlohmann::json> FakeTransport::nalUnits(int run) const { return readJsonLines(run, "h264-nals.jsonl"); }

std::string FakeTransport::annexB(int run) const { return read(run, "video.h264"); }

bool FakeTransport::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        // The deadline is only checked after a failed poll, so done runs at least once even for a
        // zero bound; polls are 2 ms apart.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace quillon::testing
