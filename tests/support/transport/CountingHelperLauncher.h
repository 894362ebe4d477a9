#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/session/HelperLauncher.h"
#include "host/session/HelperProcess.h"

namespace quillon::testing {

// Starts helpers through another launcher and counts the helper processes still held. A
// transport session owns its helper process until the session itself is destroyed, and its
// read thread and the reaping thread each hold the session until they are done posting to the
// main executor; so a count of none says that no session can reach that executor any more.
class CountingHelperLauncher : public HelperLauncher {
public:
    explicit CountingHelperLauncher(HelperLauncher& inner) : inner_(inner) {}

    bool isExecutableFile(const std::filesystem::path& path) const override { return inner_.isExecutableFile(path); }

    std::unique_ptr<HelperProcess> prepare(std::filesystem::path executable,
                                           std::vector<std::string> arguments) override {
        return std::make_unique<Counted>(inner_.prepare(std::move(executable), std::move(arguments)), held_);
    }

    // Helper processes prepared and not yet released by their sessions. Any thread.
    std::size_t held() const { return held_->load(); }

private:
    class Counted : public HelperProcess {
    public:
        Counted(std::unique_ptr<HelperProcess> inner, std::shared_ptr<std::atomic<std::size_t>> held)
            : inner_(std::move(inner)), held_(std::move(held)) {
            ++*held_;
        }
        ~Counted() override {
            inner_.reset();
            --*held_;
        }

        Pipes createPipes(std::size_t inputCapacity) override { return inner_->createPipes(inputCapacity); }
        void setTerminationHandler(TerminationHandler handler) override {
            inner_->setTerminationHandler(std::move(handler));
        }
        void launch() override { inner_->launch(); }
        bool isRunning() const override { return inner_->isRunning(); }
        bool terminate() override { return inner_->terminate(); }

    private:
        std::unique_ptr<HelperProcess> inner_;
        std::shared_ptr<std::atomic<std::size_t>> held_;
    };

    HelperLauncher& inner_;
    std::shared_ptr<std::atomic<std::size_t>> held_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace quillon::testing
