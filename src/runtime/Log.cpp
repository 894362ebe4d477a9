/*
 * Every logger writes through one shared distributing sink: stderr always, plus the systemd
 * journal when its socket exists. get creates loggers lazily and caches them by their
 * "subsystem/category" name. A CapturedLog attaches its own recording sink to that shared sink for
 * as long as it lives, so it sees lines from every logger.
 */
#include "runtime/Log.h"

#include <filesystem>
#include <map>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/systemd_sink.h>

namespace runtime::log {

struct CapturedLog::Sink : spdlog::sinks::base_sink<std::mutex> {
    std::vector<Entry> entries;

    // base_sink calls this with its mutex already held, which is why snapshot and reset take that
    // same mutex themselves.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        entries.push_back(Entry{std::string(msg.logger_name.begin(), msg.logger_name.end()), msg.level,
                                std::string(msg.payload.begin(), msg.payload.end())});
    }
    void flush_() override {}

    std::vector<Entry> snapshot() {
        std::lock_guard lock(mutex_);
        return entries;
    }
    void reset() {
        std::lock_guard lock(mutex_);
        entries.clear();
    }
};

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    // Built once with the registry; loggers hold this sink, so a sink added later also receives
    // lines from loggers created earlier.
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = [] {
        auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
        dist->add_sink(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
        dist->set_pattern("%Y-%m-%d %H:%M:%S.%e %^%l%$ [%n] %v");
        // The journal keeps the host's lines where the desktop session runs under systemd; the
        // logger name ("subsystem/category") travels in the message like on stderr.
        std::error_code ec;
        // With the error_code overload a failed check returns false instead of throwing, and then
        // no journal sink is added.
        if (std::filesystem::exists("/run/systemd/journal/socket", ec)) {
            auto journal = std::make_shared<spdlog::sinks::systemd_sink_mt>("quillon-host");
            journal->set_pattern("[%n] %v");
            dist->add_sink(journal);
        }
        return dist;
    }();
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

std::shared_ptr<spdlog::logger> get(std::string_view category, std::string_view subsystem) {
    auto& r = registry();
    std::string name;
    name.reserve(subsystem.size() + 1 + category.size());
    // For example, category "audio" under subsystem "a.b" gives "a.b/audio".
    name.append(subsystem).append("/").append(category);
    // Lookup and insertion happen under one lock, so two threads asking for the same name get the
    // same logger.
    std::lock_guard lock(r.mutex);
    if (auto it = r.loggers.find(name); it != r.loggers.end()) return it->second;
    auto logger = std::make_shared<spdlog::logger>(name, r.sinks);
    logger->set_level(spdlog::level::debug);
    r.loggers.emplace(name, logger);
    return logger;
}

CapturedLog::CapturedLog() : sink_(std::make_shared<Sink>()) { registry().sinks->add_sink(sink_); }

// Once the sink is removed, later lines no longer reach this capture.
CapturedLog::~CapturedLog() { registry().sinks->remove_sink(sink_); }

std::vector<Entry> CapturedLog::entries() const { return sink_->snapshot(); }

std::vector<std::string> CapturedLog::lines(std::string_view category) const {
    std::vector<std::string> out;
    for (auto& e : sink_->snapshot()) {
        // The category is the text after the last slash, so "a.b/Transport" matches "Transport"; a
        // name without a slash is compared whole.
        auto slash = e.logger.rfind('/');
        std::string_view cat =
            slash == std::string::npos ? std::string_view(e.logger) : std::string_view(e.logger).substr(slash + 1);
        if (cat == category) out.push_back(e.text);
    }
    return out;
}

void CapturedLog::clear() { sink_->reset(); }

}  // namespace runtime::log
