/*
 * A test PassStore that wraps an InMemoryPassStore, logs each read, write and remove as text, and
 * can be told to throw on chosen operations. Each call logs its operation under the mutex and
 * checks it against the failure list before touching the inner store, so a failing operation still
 * appears in the log but changes nothing. changes gives the log without reads, for tests that only
 * care about writes and removes.
 */
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "vellicor/keys/InMemoryPassStore.h"
#include "vellicor/keys/VellicorError.h"

namespace keystest {

// An in-memory store that records every operation ("read keyhole", "write keyhole:...",
// "remove keyhole") and can be told to fail chosen operations as the Keychain would.
class RecordingStore final : public vellicor::PassStore {
public:
    std::optional<vellicor::Bytes> read(const std::string& key) override {
        note("read " + key);
        return inner_.read(key);
    }
    void write(const std::string& key, const vellicor::Bytes& value) override {
        note("write " + key);
        inner_.write(key, value);
    }
    void remove(const std::string& key) override {
        note("remove " + key);
        inner_.remove(key);
    }

    // Operations matching this (e.g. "read keyhole") throw "keychain" with status -25308.
    void failOn(std::string operation) {
        std::lock_guard guard(mutex_);
        failing_.push_back(std::move(operation));
    }
    void clearFailures() {
        std::lock_guard guard(mutex_);
        failing_.clear();
    }

    std::vector<std::string> log() const {
        std::lock_guard guard(mutex_);
        return log_;
    }
    // Reads through log, which copies under the mutex, so it needs no lock of its own.
    std::vector<std::string> changes() const {
        std::vector<std::string> out;
        for (const auto& line : log()) {
            if (line.rfind("read ", 0) != 0) out.push_back(line);
        }
        return out;
    }
    void clearLog() {
        std::lock_guard guard(mutex_);
        log_.clear();
    }

    vellicor::InMemoryPassStore& inner() { return inner_; }

private:
    void note(const std::string& op) {
        std::lock_guard guard(mutex_);
        log_.push_back(op);
        for (const auto& f : failing_) {
            // For example, "remove keyhole*" matches both "remove keyhole" and "remove
            // keyhole:abc".
            if (op == f || (f.back() == '*' && op.rfind(f.substr(0, f.size() - 1), 0) == 0)) {
                throw vellicor::VellicorError("keychain", -25308);
            }
        }
    }

    mutable std::mutex mutex_;
    std::vector<std::string> log_;
    std::vector<std::string> failing_;
    vellicor::InMemoryPassStore inner_;
};

}  // namespace keystest
