#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace runtime {

// A value that the user interface watches. Each assignment is announced before it takes
// effect: observers receive the new value while `get()` still gives the old one, which is what
// a view that snapshots its model on "will change" expects. Every assignment is announced,
// also one that repeats the current value.
//
// Threads: the owner assigns, and observers are called, on the owner's executor only (the
// main executor); nothing here is thread-safe. An observer may read any state and may end any
// subscription, its own included, but must not assign to the value it is being told about.
template <class T>
class Observable {
public:
    using Observer = std::function<void(const T& next)>;

private:
    struct Entry {
        Observer observer;
        bool active = true;
    };
    using Registry = std::vector<std::shared_ptr<Entry>>;

public:
    // Ends its observation when destroyed or reset; may outlive the observable.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept = default;
        Subscription& operator=(Subscription&& other) noexcept {
            if (this != &other) {
                reset();
                registry_ = std::move(other.registry_);
                entry_ = std::move(other.entry_);
            }
            return *this;
        }
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() { reset(); }

        void reset() {
            if (entry_) entry_->active = false;
            if (auto registry = registry_.lock()) {
                std::erase(*registry, entry_);
            }
            registry_.reset();
            entry_.reset();
        }

    private:
        friend class Observable;
        Subscription(std::weak_ptr<Registry> registry, std::shared_ptr<Entry> entry)
            : registry_(std::move(registry)), entry_(std::move(entry)) {}

        std::weak_ptr<Registry> registry_;
        std::shared_ptr<Entry> entry_;
    };

    explicit Observable(T initial = T{}) : value_(std::move(initial)) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& get() const noexcept { return value_; }

    // Announces `next` to every observer, then stores it.
    void set(T next) {
        // A copy, so observers that subscribe or unsubscribe while being told are safe; one
        // that was unsubscribed meanwhile is skipped.
        const Registry observers = *registry_;
        for (const auto& entry : observers) {
            if (entry->active) entry->observer(next);
        }
        value_ = std::move(next);
    }

    [[nodiscard]] Subscription observe(Observer observer) const {
        auto entry = std::make_shared<Entry>(Entry{std::move(observer)});
        registry_->push_back(entry);
        return Subscription(registry_, std::move(entry));
    }

private:
    T value_;
    // Shared with the subscriptions, which may outlive the value.
    std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
};

}  // namespace runtime
