#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/Awaitable.h"
#include "vellicor/keys/Add.h"
#include "vellicor/keys/Bytes.h"

namespace vellicor {

class LocalForm;
class LocalServer;

// One pairing QR on screen: the handle the caller keeps while the QR is shown, waits on for the
// parent device's reply, reads the received admission record from, and closes when it gives up.
// Made only by `LocalForm::makeRequest`. Releasing the last handle does not stop the server:
// only `close()`, the end of its lifetime or the coordinator's dropping of its requests does.
//
// Thread-safe: the fields are fixed at construction except `kept`, guarded by the request's
// lock, which is never held while the server's lock is taken (the order is server, then request).
class LocalRequest : public std::enable_shared_from_this<LocalRequest> {
public:
    using BuildCode = std::function<std::optional<std::string>(const std::string& token)>;

    struct Fields {
        std::string qr;
        std::chrono::system_clock::time_point expiresAt;
        std::optional<std::string> code;
        BuildCode buildCode;
        std::string id;
        Bytes key;
        std::shared_ptr<LocalServer> server;
        std::shared_ptr<LocalForm> form;
    };

    explicit LocalRequest(Fields fields) : f_(std::move(fields)) {}
    LocalRequest(const LocalRequest&) = delete;
    LocalRequest& operator=(const LocalRequest&) = delete;

    // The join link to show as the QR, and when it stops being answered.
    const std::string& qr() const { return f_.qr; }
    std::chrono::system_clock::time_point expiresAt() const { return f_.expiresAt; }
    // The code link when it could be made with the request; absent when the request carries a
    // device key (`boundCode()` gives it then).
    const std::optional<std::string>& code() const { return f_.code; }

    // Inside the package.
    const std::string& id() const { return f_.id; }
    const Bytes& key() const { return f_.key; }
    const std::shared_ptr<LocalServer>& server() const { return f_.server; }
    const std::shared_ptr<LocalForm>& form() const { return f_.form; }
    const BuildCode& buildCode() const { return f_.buildCode; }

    // The admission record the check of the reply accepted, if any; valid at any time, also
    // after a wait that failed.
    std::optional<Add> add() const;
    // Records what the check accepted (none clears it).
    void keep(std::optional<Add> add);

    // Makes the request's account the kept sign-in without a reply and ends the request.
    runtime::Awaitable<void> keepSignIn();

    // Ends the request: a pending wait fails with "request_gone" and the request leaves the book.
    void close();

private:
    const Fields f_;
    mutable std::mutex lock_;
    std::optional<Add> kept_;
};

}  // namespace vellicor
