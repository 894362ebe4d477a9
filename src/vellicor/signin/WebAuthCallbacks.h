#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vellicor {

// The inbox for callback addresses of the application's own schemes. The desktop's scheme
// handler hands each address it receives to `deliver` (from any thread); a web authentication
// session that waits for that scheme receives it. At most one session waits per scheme: a newer
// one takes the scheme over, and the older one keeps waiting until its own watchdog ends it.
class WebAuthCallbacks : public std::enable_shared_from_this<WebAuthCallbacks> {
public:
    using Receiver = std::function<void(std::string url)>;

    // Ends the wait for its scheme when dropped (unless a newer session has taken it over).
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&& other) noexcept { *this = std::move(other); }
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration() { reset(); }
        void reset();

    private:
        friend class WebAuthCallbacks;
        Registration(std::weak_ptr<WebAuthCallbacks> owner, std::string scheme, std::uint64_t id)
            : owner_(std::move(owner)), scheme_(std::move(scheme)), id_(id) {}
        std::weak_ptr<WebAuthCallbacks> owner_;
        std::string scheme_;
        std::uint64_t id_ = 0;
    };

    static std::shared_ptr<WebAuthCallbacks> make() {
        return std::shared_ptr<WebAuthCallbacks>(new WebAuthCallbacks());
    }

    // Waits for callback addresses of `scheme` (compared without regard to ASCII case).
    [[nodiscard]] Registration expect(std::string_view scheme, Receiver receiver);

    // Hands a callback address to the session waiting for its scheme. False when the text is
    // not an absolute address or nobody waits for its scheme.
    bool deliver(std::string_view url);

    // The scheme of an absolute address, lower-cased; none when it has none.
    static std::optional<std::string> schemeOf(std::string_view url);

private:
    WebAuthCallbacks() = default;
    void drop(const std::string& scheme, std::uint64_t id);

    struct Waiting {
        std::uint64_t id;
        Receiver receiver;
    };
    std::mutex mutex_;
    std::map<std::string, Waiting> waiting_;
    std::uint64_t nextId_ = 0;
};

}  // namespace vellicor
