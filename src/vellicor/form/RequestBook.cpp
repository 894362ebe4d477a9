/*
 * Tracks each request id through two maps that share one mutex. add puts an entry into open. fly
 * moves the entry's map node from open to flying. land then removes it from flying, or reopen
 * moves the node back to open. closed and drain clear only the open map.
 */
#include "vellicor/form/RequestBook.h"

#include "vellicor/form/LocalRequest.h"
#include "vellicor/local/LocalServer.h"

namespace vellicor {

void RequestBook::add(const std::string& id, Open entry) {
    std::lock_guard guard(lock_);
    // insert_or_assign means a second add with the same id replaces the earlier open entry instead
    // of failing.
    open_.insert_or_assign(id, std::move(entry));
}

std::optional<RequestBook::Open> RequestBook::get(const std::string& id) const {
    std::lock_guard guard(lock_);
    const auto found = open_.find(id);
    if (found == open_.end()) return std::nullopt;
    return found->second;
}

std::optional<RequestBook::Open> RequestBook::fly(const std::string& id) {
    std::lock_guard guard(lock_);
    auto node = open_.extract(id);
    if (node.empty()) return std::nullopt;
    // The entry is copied out before the node is inserted into flying, because after the insert it
    // can no longer be reached through the node.
    Open entry = node.mapped();
    flying_.insert(std::move(node));
    return entry;
}

void RequestBook::land(const std::string& id) {
    std::lock_guard guard(lock_);
    flying_.erase(id);
}

void RequestBook::reopen(const std::string& id) {
    std::lock_guard guard(lock_);
    auto node = flying_.extract(id);
    // An id that is not flying leaves both maps unchanged. If open already holds the id, insert
    // keeps the existing open entry and the extracted node is discarded.
    if (!node.empty()) open_.insert(std::move(node));
}

void RequestBook::closed(const std::string& id) {
    std::lock_guard guard(lock_);
    open_.erase(id);
}

std::vector<std::shared_ptr<LocalServer>> RequestBook::drain() {
    std::lock_guard guard(lock_);
    std::vector<std::shared_ptr<LocalServer>> servers;
    for (const auto& [id, entry] : open_) servers.push_back(entry.server);
    for (const auto& [id, entry] : flying_) servers.push_back(entry.server);
    // Only open is cleared. Flying entries stay in the book until land or reopen ends them, even
    // though their servers are also in the returned list.
    open_.clear();
    return servers;
}

RequestBook::State RequestBook::state(const std::string& id) const {
    std::lock_guard guard(lock_);
    if (open_.count(id)) return State::open;
    if (flying_.count(id)) return State::flying;
    return State::none;
}

std::size_t RequestBook::openCount() const {
    std::lock_guard guard(lock_);
    return open_.size();
}

std::size_t RequestBook::flyingCount() const {
    std::lock_guard guard(lock_);
    return flying_.size();
}

}  // namespace vellicor
