#include "app/MainExecutor.h"

#include <QCoreApplication>
#include <QObject>

#include "platform/qt/QtExecutor.h"

namespace quillon::app {

namespace {

// Each round runs what the previous one queued (a finished coroutine hands its frame's release
// back to the executor); a handful settles every chain the host makes.
constexpr int kDrainRounds = 64;

}  // namespace

struct MainExecutor::State {
    QObject receiver;
    platform::QtExecutionContext context{&receiver};
};

MainExecutor::MainExecutor() : state_(std::make_unique<State>()) {}

MainExecutor::~MainExecutor() {
    drain();
    // Anything left is dropped while the context still exists; dropping it may queue once more.
    for (int round = 0; round < kDrainRounds; ++round) QCoreApplication::removePostedEvents(&state_->receiver);
}

runtime::Executor MainExecutor::executor() const { return platform::QtExecutor(state_->context); }

void MainExecutor::drain() {
    for (int round = 0; round < kDrainRounds; ++round) QCoreApplication::sendPostedEvents(&state_->receiver, 0);
}

}  // namespace quillon::app
