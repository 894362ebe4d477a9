#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QObject>
#include <QPushButton>
#include <QWidget>

#include "platform/qt/QtExecutor.h"

namespace quillon::app::testing {

// The one QApplication of the program, on the offscreen platform so no display is needed unless
// the program made it first on another platform.
inline QApplication& uiApplication(const char* platform = "offscreen") {
    static int argc = 1;
    static char name[] = "app_ui_tests";
    static char* argv[] = {name, nullptr};
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
    qputenv("QT_QPA_PLATFORM", platform);
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// The main executor of a test: the Qt event loop of the test thread.
struct UiMain {
    UiMain() { uiApplication(); }
    QObject receiver;
    platform::QtExecutionContext context{&receiver};
    platform::QtExecutor executor() { return platform::QtExecutor(context); }
};

// Runs the Qt event loop until `done` holds; false when `bound` passes first.
inline bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > bound.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents();
    }
    return true;
}

// Lets every queued drawing run.
inline void settleUi() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
}

// The visible child of `root` with `name`, or null.
template <class T = QWidget>
T* shown(QWidget* root, const char* name) {
    for (T* child : root->findChildren<T*>(QString::fromLatin1(name))) {
        if (child->isVisibleTo(root)) return child;
    }
    return nullptr;
}

template <class T = QWidget>
T& require(QWidget* root, const char* name) {
    T* child = shown<T>(root, name);
    if (!child) throw std::runtime_error(std::string("no visible control ") + name);
    return *child;
}

inline std::string labelText(QWidget* root, const char* name) {
    return require<QLabel>(root, name).text().toStdString();
}

inline void click(QWidget* root, const char* name) {
    auto& button = require<QPushButton>(root, name);
    if (!button.isEnabled()) throw std::runtime_error(std::string("disabled control ") + name);
    button.click();
}

}  // namespace quillon::app::testing
