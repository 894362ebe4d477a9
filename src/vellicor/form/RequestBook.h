#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vellicor/keys/KeyholeRole.h"

namespace vellicor {

class LocalServer;
class LocalRequest;

// The coordinator's record of its pairing requests: "open" while a request waits for a reply,
// "flying" while a reply to it (or the adoption of its sign-in) is being handled, so that no
// request is handled twice. Thread-safe; the lock is held only while a map is read or changed,
// never while a server is finished (each server's close hook takes it).
class RequestBook {
public:
    struct Open {
        std::string provider;  // "apple" or "google"
        std::string subject;   // from the issuing side's verified token
        std::shared_ptr<LocalServer> server;
        std::shared_ptr<LocalRequest> request;
        std::optional<std::string> k;  // this device's key text, when one could be prepared
        std::optional<KeyholeRole> r;  // present exactly when `k` is
    };

    enum class State { none, open, flying };

    void add(const std::string& id, Open entry);
    // The open entry for `id` (never a flying one).
    std::optional<Open> get(const std::string& id) const;
    // Moves the open entry to "flying" and gives it; none when `id` is not open.
    std::optional<Open> fly(const std::string& id);
    // Ends the handling of a flying entry: it leaves the book.
    void land(const std::string& id);
    // Puts a flying entry back into "open" after its handling failed and changed nothing.
    void reopen(const std::string& id);
    // The close hook of a request's server: the request no longer waits.
    void closed(const std::string& id);
    // Empties "open" and gives the servers of every open and then flying entry, for the caller to
    // finish once the lock is released.
    std::vector<std::shared_ptr<LocalServer>> drain();

    State state(const std::string& id) const;
    std::size_t openCount() const;
    std::size_t flyingCount() const;

private:
    mutable std::mutex lock_;
    std::map<std::string, Open> open_;
    std::map<std::string, Open> flying_;
};

}  // namespace vellicor
