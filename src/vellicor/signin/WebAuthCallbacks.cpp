/*
 * Routes callback addresses to the waiting session by lower-cased scheme under one mutex. expect
 * stores a receiver with a fresh id and returns a Registration holding a weak pointer to the
 * inbox. The Registration's reset or destruction calls drop, which removes the entry only while it
 * still carries that id.
 */
#include "vellicor/signin/WebAuthCallbacks.h"

#include <boost/url/parse.hpp>

namespace vellicor {

namespace {

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

// Releases this object's own registration before taking the other's, then empties the other so its
// destructor drops nothing; the self-move guard keeps a registration from dropping itself.
WebAuthCallbacks::Registration& WebAuthCallbacks::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        reset();
        owner_ = std::move(other.owner_);
        scheme_ = std::move(other.scheme_);
        id_ = other.id_;
        other.owner_.reset();
        other.id_ = 0;
    }
    return *this;
}

void WebAuthCallbacks::Registration::reset() {
    // Nothing happens when the inbox is already gone or this registration is empty, since the weak
    // pointer then yields null.
    if (auto owner = owner_.lock()) owner->drop(scheme_, id_);
    owner_.reset();
    id_ = 0;
}

std::optional<std::string> WebAuthCallbacks::schemeOf(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return std::nullopt;
    return lowerAscii(parsed->scheme());
}

WebAuthCallbacks::Registration WebAuthCallbacks::expect(std::string_view scheme, Receiver receiver) {
    auto key = lowerAscii(scheme);
    std::lock_guard lock(mutex_);
    const auto id = ++nextId_;
    // Overwrites any earlier entry for the scheme. Ids start at 1, so an empty Registration's id 0
    // never matches a live entry.
    waiting_[key] = Waiting{id, std::move(receiver)};
    return Registration(weak_from_this(), std::move(key), id);
}

bool WebAuthCallbacks::deliver(std::string_view url) {
    auto scheme = schemeOf(url);
    if (!scheme) return false;
    Receiver receiver;
    {
        std::lock_guard lock(mutex_);
        auto it = waiting_.find(*scheme);
        if (it == waiting_.end()) return false;
        // The receiver is copied and called outside the lock, so a receiver that registers or
        // drops does not block on this mutex. The entry stays, so a second delivery reaches it
        // again.
        receiver = it->second.receiver;
    }
    receiver(std::string(url));
    return true;
}

void WebAuthCallbacks::drop(const std::string& scheme, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(scheme);
    if (it != waiting_.end() && it->second.id == id) waiting_.erase(it);
}

}  // namespace vellicor
