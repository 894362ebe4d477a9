/*
 * Adapts ChildProcess to the HelperLauncher interface. prepare wraps a not yet started child in a
 * LinuxHelperProcess. Its createPipes turns the parent's pipe ends into writer and reader objects
 * that each own their descriptor. createPipes has to come before launch, because launch consumes
 * the child's ends that createPipes kept. The termination handler is set before launch as well.
 * The running, termination and launch calls go straight to ChildProcess.
 */
#include "platform/process/LinuxHelperLauncher.h"

#include <system_error>
#include <utility>

#include "platform/process/ChildProcess.h"
#include "platform/process/PipeIo.h"
#include "platform/process/UniqueFd.h"

namespace quillon::platform {

namespace {

class FdPipeWriter : public PipeWriter {
public:
    explicit FdPipeWriter(UniqueFd fd) : fd_(std::move(fd)) {}
    std::error_code writeAll(std::string_view bytes) override { return PipeIo::writeAll(fd_.get(), bytes); }
    // Closing this write end is how the helper's standard input reaches end of stream. The
    // descriptor is gone whatever error comes back.
    std::error_code close() override { return fd_.close(); }

private:
    UniqueFd fd_;
};

class FdPipeReader : public PipeReader {
public:
    explicit FdPipeReader(UniqueFd fd) : fd_(std::move(fd)) {}
    std::size_t readSome(std::span<char> buffer) override {
        std::error_code ignored;  // a read error ends the stream like its end does
        return PipeIo::readSome(fd_.get(), buffer, ignored);
    }

private:
    UniqueFd fd_;
};

class LinuxHelperProcess : public HelperProcess {
public:
    LinuxHelperProcess(std::filesystem::path executable, std::vector<std::string> arguments)
        : child_(std::move(executable), std::move(arguments)) {}

    // The input end is made non-blocking, so a full pipe makes writeAll return EAGAIN instead of
    // stalling the writer. SIGPIPE is ignored before any write can happen, so writing after the
    // helper exits gives EPIPE. Failing to make the input non-blocking throws. A refused capacity
    // increase is not an error: the pipe simply keeps its default size.
    Pipes createPipes(std::size_t inputCapacity) override {
        auto ends = child_.createPipes();
        if (auto error = PipeIo::makeNonBlocking(ends.input.get())) {
            throw std::system_error(error, "non-blocking helper input");
        }
        PipeIo::ignoreBrokenPipeSignal();
        PipeIo::growCapacity(ends.input.get(), inputCapacity);
        return Pipes{std::make_unique<FdPipeWriter>(std::move(ends.input)),
                     std::make_unique<FdPipeReader>(std::move(ends.output)),
                     std::make_unique<FdPipeReader>(std::move(ends.errorOutput))};
    }

    void setTerminationHandler(TerminationHandler handler) override {
        child_.setTerminationHandler(std::move(handler));
    }
    void launch() override { child_.launch(); }
    bool isRunning() const override { return child_.isRunning(); }
    bool terminate() override { return child_.terminate(); }

private:
    ChildProcess child_;
};

}  // namespace

bool LinuxHelperLauncher::isExecutableFile(const std::filesystem::path& path) const {
    return ChildProcess::isExecutableFile(path);
}

std::unique_ptr<HelperProcess> LinuxHelperLauncher::prepare(std::filesystem::path executable,
                                                            std::vector<std::string> arguments) {
    return std::make_unique<LinuxHelperProcess>(std::move(executable), std::move(arguments));
}

}  // namespace quillon::platform
