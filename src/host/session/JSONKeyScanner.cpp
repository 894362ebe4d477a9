#include "host/session/JSONKeyScanner.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <nlohmann/json.hpp>

#include "host/core/HostFailure.h"
#include "runtime/Text.h"

namespace quillon {

namespace {

constexpr const char* kRepeatDetail = "通信メッセージの項目が重複しています。";

// Objects with more keys than this get a hash index; below it a scan is cheaper.
constexpr std::size_t kIndexThreshold = 16;

bool isSpace(unsigned char c) noexcept { return c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0D; }

// Keys are compared as canonically equivalent texts: both sides in NFC, then byte equality.
std::string canonical(std::string text) {
    auto normalized = runtime::text::toNFC(std::move(text));
    if (!normalized) throw HostFailure("INVALID_MESSAGE", kRepeatDetail);
    return std::move(*normalized);
}

// The text of a string token (quotes included) when it stands for itself: printable ASCII without
// escapes, which is also in NFC.
std::optional<std::string_view> plainText(std::string_view token, bool escaped) noexcept {
    if (escaped) return std::nullopt;
    const std::string_view inner = token.substr(1, token.size() - 2);
    for (unsigned char c : inner) {
        if (c < 0x20 || c >= 0x7F) return std::nullopt;
    }
    return inner;
}

// The decoded text of a string token (quotes included). Anything but plain text is decoded by the
// JSON reader on its own, whose error passes through unchanged.
std::string decodeToken(std::string_view token, bool escaped) {
    if (const auto plain = plainText(token, escaped)) return std::string(*plain);
    nlohmann::json decoded = nlohmann::json::parse(token);
    if (!decoded.is_string()) throw HostFailure("INVALID_MESSAGE", kRepeatDetail);
    return std::move(decoded.get_ref<std::string&>());
}

// The keys of the objects still open, innermost last. Each object's keys sit at the end of one
// shared list and are dropped when it closes. Keys that stand for themselves in the line are
// kept as views into it; decoded or normalised ones are owned here. Small inline buffers keep a
// typical line free of allocations.
class OpenObjects {
public:
    struct Frame {
        bool object;
        std::uint32_t keysBegin;
        std::unique_ptr<std::unordered_set<std::string_view>> index;
    };

    bool empty() const noexcept { return frames_.empty(); }
    Frame& top() noexcept { return frames_.back(); }

    void pushArray() { frames_.push_back(Frame{false, static_cast<std::uint32_t>(keys_.size()), nullptr}); }
    void pushObject() { frames_.push_back(Frame{true, static_cast<std::uint32_t>(keys_.size()), nullptr}); }

    void pop() {
        keys_.resize(frames_.back().keysBegin);
        frames_.pop_back();
    }

    // Keeps a decoded key alive for as long as the scan runs and returns a view of it.
    std::string_view own(std::string key) {
        owned_.push_back(std::make_unique<std::string>(std::move(key)));
        return *owned_.back();
    }

    // Adds a key to the innermost object; false when it is already there.
    bool add(std::string_view key) {
        Frame& frame = frames_.back();
        if (frame.index) return frame.index->insert(key).second;
        for (std::size_t i = frame.keysBegin; i < keys_.size(); ++i) {
            if (keys_[i] == key) return false;
        }
        keys_.push_back(key);
        if (keys_.size() - frame.keysBegin > kIndexThreshold) {
            frame.index =
                std::make_unique<std::unordered_set<std::string_view>>(keys_.begin() + frame.keysBegin, keys_.end());
            keys_.resize(frame.keysBegin);
        }
        return true;
    }

private:
    boost::container::small_vector<Frame, 8> frames_;
    boost::container::small_vector<std::string_view, 32> keys_;
    std::vector<std::unique_ptr<std::string>> owned_;
};

}  // namespace

void JSONKeyScanner::fail() { throw HostFailure("INVALID_MESSAGE", kRepeatDetail); }

void JSONKeyScanner::spaces() noexcept {
    while (position_ < bytes_.size() && isSpace(static_cast<unsigned char>(bytes_[position_]))) ++position_;
}

void JSONKeyScanner::skipScalar() noexcept {
    // Numbers and literals are skipped unchecked: the reader has judged them already.
    while (position_ < bytes_.size()) {
        const auto c = static_cast<unsigned char>(bytes_[position_]);
        if (isSpace(c) || c == ',' || c == ']' || c == '}') break;
        ++position_;
    }
}

std::string_view JSONKeyScanner::stringToken(bool& escaped) {
    escaped = false;
    if (atEnd() || bytes_[position_] != '"') fail();
    const std::size_t start = position_++;
    while (position_ < bytes_.size()) {
        const char c = bytes_[position_];
        if (c == '\\') {
            escaped = true;
            position_ += 2;
        } else if (c == '"') {
            ++position_;
            return bytes_.substr(start, position_ - start);
        } else {
            ++position_;
        }
    }
    position_ = bytes_.size();
    fail();
}

std::string JSONKeyScanner::string() {
    bool escaped = false;
    const auto token = stringToken(escaped);
    return decodeToken(token, escaped);
}

void JSONKeyScanner::value() {
    OpenObjects open;

    // Reads the next key of the innermost object and the colon after it.
    auto readKey = [&] {
        bool escaped = false;
        const auto token = stringToken(escaped);
        const auto plain = plainText(token, escaped);
        const std::string_view key = plain ? *plain : open.own(canonical(decodeToken(token, escaped)));
        if (!open.add(key)) fail();
        spaces();
        if (atEnd() || bytes_[position_] != ':') fail();
        ++position_;
    };

    for (;;) {
        // One value starts here.
        spaces();
        if (atEnd()) fail();
        const char c = bytes_[position_];
        if (c == '"') {
            // String values are only skipped: the reader decoded them with the line.
            bool escaped = false;
            stringToken(escaped);
        } else if (c == '[') {
            ++position_;
            spaces();
            if (!atEnd() && bytes_[position_] == ']') {
                ++position_;
            } else {
                open.pushArray();
                continue;
            }
        } else if (c == '{') {
            ++position_;
            spaces();
            if (!atEnd() && bytes_[position_] == '}') {
                ++position_;
            } else {
                open.pushObject();
                readKey();
                continue;
            }
        } else {
            skipScalar();
        }

        // A value has ended; close every container that ends with it.
        for (;;) {
            if (open.empty()) return;
            spaces();
            if (atEnd()) fail();
            const char next = bytes_[position_];
            const bool inObject = open.top().object;
            if (next == ',') {
                ++position_;
                if (inObject) {
                    spaces();
                    readKey();
                }
                break;  // to the next value
            }
            if (next == (inObject ? '}' : ']')) {
                ++position_;
                open.pop();
                continue;
            }
            fail();
        }
    }
}

}  // namespace quillon
