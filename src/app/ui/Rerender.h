#pragma once

#include <functional>

#include <QObject>
#include <QPointer>

namespace quillon::app {

// Draws a view again after the model changes. The models announce a change before it takes
// effect, so the drawing is queued to the event loop, where every announced value is in place;
// several announcements in one turn give one drawing. Nothing runs once the owner is gone.
class Rerender {
public:
    Rerender(QObject* owner, std::function<void()> render) : owner_(owner), render_(std::move(render)) {}

    void request() {
        if (pending_ || !owner_) return;
        pending_ = true;
        QMetaObject::invokeMethod(
            owner_.data(),
            [this] {
                pending_ = false;
                render_();
            },
            Qt::QueuedConnection);
    }

    bool pending() const noexcept { return pending_; }

private:
    QPointer<QObject> owner_;
    std::function<void()> render_;
    bool pending_ = false;
};

}  // namespace quillon::app
