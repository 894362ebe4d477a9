/*
 * Wraps another PassStore, in memory by default. Each read, write and remove goes through note,
 * which logs "op key", remembers the key name, and throws VellicorError("keychain", -25308) if
 * failOn registered that exact operation text. A failing operation is therefore still logged, but
 * never reaches the inner store. The failing set, the names and the log share one mutex, and the
 * inner store is called outside it. items reads every remembered name straight from the inner
 * store, so it neither logs nor fails, and it leaves out names that hold no value. heal clears the
 * failures and clearLog empties the log, but neither forgets names.
 */
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "vellicor/keys/InMemoryPassStore.h"
#include "vellicor/keys/PassStore.h"
#include "vellicor/keys/VellicorError.h"

namespace teamtest {

// A secret store over another one whose operations ("read k", "write k", "remove k") fail on
// demand, as the Keychain would ("keychain", status -25308), and whose whole content (every
// item it has seen named) can be compared.
class FailingStore final : public vellicor::PassStore {
public:
    using Items = std::map<std::string, vellicor::Bytes>;

    explicit FailingStore(std::shared_ptr<vellicor::PassStore> inner = std::make_shared<vellicor::InMemoryPassStore>())
        : inner_(std::move(inner)) {}

    std::optional<vellicor::Bytes> read(const std::string& key) override {
        // note runs first, so a registered failure throws before the inner store is touched.
        note("read " + key);
        return inner_->read(key);
    }
    void write(const std::string& key, const vellicor::Bytes& value) override {
        note("write " + key);
        inner_->write(key, value);
    }
    void remove(const std::string& key) override {
        note("remove " + key);
        inner_->remove(key);
    }

    // Matches only the full text note builds, for example "read teamref:" followed by the team id.
    void failOn(std::string operation) {
        std::lock_guard guard(mutex_);
        failing_.insert(std::move(operation));
    }
    void heal() {
        std::lock_guard guard(mutex_);
        failing_.clear();
    }
    Items items() {
        std::set<std::string> names;
        {
            std::lock_guard guard(mutex_);
            // The names are copied under the lock and the inner reads run after it is released, so
            // the inner store is never called while mutex_ is held.
            names = named_;
        }
        Items out;
        for (const auto& name : names) {
            if (auto value = inner_->read(name)) out[name] = *value;
        }
        return out;
    }
    std::vector<std::string> log() const {
        std::lock_guard guard(mutex_);
        return log_;
    }
    void clearLog() {
        std::lock_guard guard(mutex_);
        log_.clear();
    }

private:
    void note(const std::string& op) {
        std::lock_guard guard(mutex_);
        log_.push_back(op);
        // Everything after the first space, so "write team:pending" remembers "team:pending".
        named_.insert(op.substr(op.find(' ') + 1));
        if (failing_.count(op)) throw vellicor::VellicorError("keychain", -25308);
    }

    std::shared_ptr<vellicor::PassStore> inner_;
    // mutable so the const log() can still lock it.
    mutable std::mutex mutex_;
    std::set<std::string> failing_;
    std::set<std::string> named_;
    std::vector<std::string> log_;
};

}  // namespace teamtest
