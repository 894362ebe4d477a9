#include "support/registry/FakeRegistry.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <chrono>
#include <regex>
#include <thread>

#include "crypto/P256PublicKey.h"

namespace fakes {

namespace {

// Base64url written out here with OpenSSL's plain base64, so the fake shares no code with the
// client it checks.
std::string b64u(const unsigned char* data, std::size_t size) {
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(n));
    for (auto& c : out) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    while (!out.empty() && out.back() == '=') out.pop_back();
    return out;
}

// Canonical base64url only: re-encoding must give the text back.
std::optional<std::vector<unsigned char>> fromB64u(const std::string& text) {
    for (char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return std::nullopt;
    }
    if (text.size() % 4 == 1) return std::nullopt;
    std::string std64 = text;
    for (auto& c : std64) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    std::size_t pad = (4 - std64.size() % 4) % 4;
    std64.append(pad, '=');
    std::vector<unsigned char> out(std64.size() / 4 * 3 + 1);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(std64.data()),
                                  static_cast<int>(std64.size()));
    if (n < 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n) - pad);
    if (b64u(out.data(), out.size()) != text) return std::nullopt;
    return out;
}

const unsigned char kHalfOrder[32] = {0x7F, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0xFF,
                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xDE, 0x73, 0x7D, 0x56, 0xD3, 0x8B,
                                      0xCF, 0x42, 0x79, 0xDC, 0xE5, 0x61, 0x7E, 0x31, 0x92, 0xA8};

bool lowS(const std::vector<unsigned char>& sig) {
    return sig.size() == 64 && std::memcmp(sig.data() + 32, kHalfOrder, 32) <= 0;
}

// A low-S P-256 signature by `keyText` over `text`.
bool signedBy(const std::string& keyText, const std::string& text, const std::string& sigText, std::string* problem) {
    auto key = fromB64u(keyText);
    auto sig = fromB64u(sigText);
    if (!key || key->size() != 65) return *problem = "key is not 65 canonical bytes", false;
    if (!sig || sig->size() != 64) return *problem = "signature is not 64 canonical bytes", false;
    if (!lowS(*sig)) return *problem = "signature is high-S", false;
    auto pub = crypto::P256PublicKey::fromX963(*key);
    if (!pub) return *problem = "key is not a point", false;
    if (!pub->verify(text, *sig)) return *problem = "signature does not verify", false;
    return true;
}

}  // namespace

struct FakeRegistry::Server {
    httplib::Server http;
};

FakeRegistry::FakeRegistry(std::string appId, std::string basePath)
    : server_(std::make_unique<Server>()), appId_(std::move(appId)), basePath_(std::move(basePath)) {
    clock_ = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        int status = 500;
        std::string answer, type;
        std::vector<std::pair<std::string, std::string>> extra;
        handle(req.method, req.target, req.path, req.body, req.get_header_value("Content-Type"),
               req.get_header_value("Vellicor-Key"), status, answer, type, extra);
        res.status = status;
        for (const auto& [k, v] : extra) res.set_header(k, v);
        if (!answer.empty() || !type.empty()) res.set_content(answer, type.empty() ? "text/plain" : type.c_str());
    };
    server_->http.Post(R"(/.*)", handler);
    server_->http.Get(R"(/.*)", handler);
    port_ = server_->http.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake registry: bind failed");
    thread_ = std::thread([this] { server_->http.listen_after_bind(); });
    // stop() before the accept loop runs would be lost and the destructor would wait forever,
    // so the constructor returns only once the loop runs.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->http.is_running() && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
}

FakeRegistry::~FakeRegistry() {
    server_->http.stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeRegistry::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string FakeRegistry::base() const { return origin() + basePath_; }

void FakeRegistry::setClock(std::function<std::int64_t()> now) {
    std::lock_guard g(mutex_);
    clock_ = std::move(now);
}

void FakeRegistry::setAllowedSkew(std::chrono::milliseconds skew) {
    std::lock_guard g(mutex_);
    skew_ = skew;
}

void FakeRegistry::enqueue(Canned reply) {
    std::lock_guard g(mutex_);
    canned_.push_back(std::move(reply));
}

FakeRegistry::Canned FakeRegistry::timeOff(std::optional<std::int64_t> now) {
    nlohmann::json body = {{"error", "time_off"}};
    if (now) body["now"] = *now;
    return Canned{401, body.dump(), "application/json", {}};
}

FakeRegistry::Canned FakeRegistry::error(int status, const std::string& code) {
    return Canned{status, nlohmann::json{{"error", code}}.dump(), "application/json", {}};
}

FakeRegistry::Canned FakeRegistry::raw(int status, std::string body, std::string contentType) {
    return Canned{status, std::move(body), std::move(contentType), {}};
}

FakeRegistry::Canned FakeRegistry::redirect(std::string location) {
    return Canned{302, "", "", {{"Location", std::move(location)}}};
}

std::vector<FakeRegistry::Seen> FakeRegistry::requests() const {
    std::lock_guard g(mutex_);
    return seen_;
}

void FakeRegistry::registerKey(const std::string& key, Entry entry) {
    std::lock_guard g(mutex_);
    keys_[key] = std::move(entry);
}

std::optional<FakeRegistry::Entry> FakeRegistry::entryOf(const std::string& key) const {
    std::lock_guard g(mutex_);
    auto it = keys_.find(key);
    if (it == keys_.end()) return std::nullopt;
    return it->second;
}

std::size_t FakeRegistry::keyCount() const {
    std::lock_guard g(mutex_);
    return keys_.size();
}

bool FakeRegistry::checkHeader(const std::string& target, const std::string& body, const std::string& header,
                               Seen& seen) {
    static const std::regex form(
        R"(^v1 k=([A-Za-z0-9_-]+) t=(-?(?:0|[1-9][0-9]*)) n=([A-Za-z0-9_-]+) s=([A-Za-z0-9_-]+)$)");
    std::smatch m;
    if (!std::regex_match(header, m, form)) return seen.problem = "header has not the v1 form", false;
    seen.key = m[1];
    seen.nonce = m[3];
    try {
        seen.time = std::stoll(m[2]);
    } catch (...) {
        return seen.problem = "time is not a 64-bit integer", false;
    }
    auto nonce = fromB64u(seen.nonce);
    if (!nonce || nonce->size() != 16) return seen.problem = "nonce is not 16 canonical bytes", false;

    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest);
    const std::string text = "vck1\nreq\n" + appId_ + "\n" + seen.key + "\nPOST\n" + target + "\n" +
                             b64u(digest, sizeof digest) + "\n" + origin() + "\n" + std::string(m[2]) + "\n" +
                             seen.nonce;
    return signedBy(seen.key, text, m[4], &seen.problem);
}

bool FakeRegistry::addVerifies(const nlohmann::json& add) const {
    try {
        const std::string key = add.at("key").get<std::string>();
        const std::string role = add.at("role").get<std::string>();
        if (role != "parent" && role != "child") return false;
        const std::int64_t issued = add.at("issued").get<std::int64_t>();
        const std::string signer = add.at("signer").get<std::string>();
        const std::string s = add.at("s").get<std::string>();
        auto keyBytes = fromB64u(key);
        if (!keyBytes || keyBytes->size() != 65) return false;
        const std::string text =
            "vck1\nadd\n" + appId_ + "\n" + key + "\n" + role + "\n" + std::to_string(issued) + "\n" + signer;
        std::string problem;
        return signedBy(signer, text, s, &problem);
    } catch (...) {
        return false;
    }
}

void FakeRegistry::handle(const std::string& method, const std::string& target, const std::string& path,
                          const std::string& body, const std::string& contentType, const std::string& header,
                          int& status, std::string& answer, std::string& answerType,
                          std::vector<std::pair<std::string, std::string>>& extra) {
    Seen seen;
    seen.target = target;
    seen.body = body;
    seen.contentType = contentType;
    seen.header = header;
    seen.verified = method == "POST" && checkHeader(target, body, header, seen);
    if (method != "POST" && seen.problem.empty()) seen.problem = "not a POST";

    std::unique_lock lock(mutex_);
    auto answerError = [&](int code, const std::string& error, std::optional<std::int64_t> now = std::nullopt) {
        nlohmann::json j = {{"error", error}};
        if (now) j["now"] = *now;
        status = code;
        answer = j.dump();
        answerType = "application/json";
        seen.answeredError = error;
    };

    if (!canned_.empty()) {
        auto reply = std::move(canned_.front());
        canned_.pop_front();
        status = reply.status;
        answer = reply.body;
        answerType = reply.contentType;
        extra = reply.headers;
        if (auto j = nlohmann::json::parse(reply.body, nullptr, false); j.is_object() && j.contains("error")) {
            seen.answeredError = j["error"].is_string() ? j["error"].get<std::string>() : "";
        }
        if (seen.verified) nonces_.insert(seen.nonce);
        seen_.push_back(std::move(seen));
        return;
    }

    if (!seen.verified) {
        answerError(401, "key_invalid");
    } else if (!nonces_.insert(seen.nonce).second) {
        answerError(401, "key_replayed");
    } else if (const auto now = clock_(); seen.time > now + skew_.count() || seen.time < now - skew_.count()) {
        answerError(401, "time_off", now);
    } else if (path.rfind(basePath_ + "/keys/", 0) != 0) {
        answerError(404, "not_found");
    } else {
        const auto parsed = nlohmann::json::parse(body, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object()) {
            answerError(400, "bad_body");
        } else {
            auto outcome = route(path.substr(basePath_.size() + 1), parsed, seen.key);
            status = outcome.status;
            answer = outcome.body.dump();
            answerType = "application/json";
            if (outcome.body.is_object() && outcome.body.contains("error")) {
                seen.answeredError = outcome.body["error"].get<std::string>();
            }
        }
    }
    seen_.push_back(std::move(seen));
}

// Called with the lock held.
FakeRegistry::Outcome FakeRegistry::route(const std::string& path, const nlohmann::json& body, const std::string& key) {
    auto err = [](int status, const char* code) { return Outcome{status, {{"error", code}}}; };
    auto entryBody = [](const Entry& e) { return nlohmann::json{{"entry", e.entry}, {"role", e.role}}; };
    auto mine = keys_.find(key);
    const bool known = mine != keys_.end();

    if (path == "keys/start") {
        if (body != nlohmann::json{{"role", "parent"}}) return err(400, "bad_body");
        if (!known) mine = keys_.emplace(key, Entry{"e" + std::to_string(nextEntry_++), "parent", {}}).first;
        return {200, entryBody(mine->second)};
    }
    if (path == "keys/me") {
        if (!body.empty()) return err(400, "bad_body");
        if (!known) return err(401, "not_signed_in");
        return {200, entryBody(mine->second)};
    }
    if (path == "keys/recovery") {
        if (!body.empty()) return err(400, "bad_body");
        if (!known) return err(401, "not_signed_in");
        auto j = entryBody(mine->second);
        j["parents"] = mine->second.parents;
        return {200, j};
    }
    if (path == "keys/recover") {
        if (!body.contains("entry") || (body.contains("parent") == body.contains("parents")))
            return err(400, "bad_body");
        Entry e{body["entry"].get<std::string>(), "parent", {}};
        if (body.contains("parents")) e.parents = body["parents"].get<std::vector<std::string>>();
        if (body.contains("parent") && body["parent"].is_string()) e.parents = {body["parent"].get<std::string>()};
        keys_[key] = e;
        return {200, entryBody(e)};
    }
    if (path == "keys/accept" || path == "keys/admit") {
        if (!body.contains("add")) return err(400, "bad_body");
        const auto& add = body["add"];
        if (!addVerifies(add)) return err(403, "add_invalid");
        const auto addKey = add["key"].get<std::string>();
        const auto signer = add["signer"].get<std::string>();
        auto parent = keys_.find(signer);
        if (parent == keys_.end() || parent->second.role != "parent") return err(403, "signer_not_parent");
        if (!usedAdds_.insert(add["s"].get<std::string>()).second) return err(409, "add_used");
        if (path == "keys/accept") {
            if (addKey != key) return err(403, "add_not_yours");
        } else {
            if (!body.contains("consent") || !body["consent"].is_object()) return err(400, "bad_body");
            if (signer != key) return err(403, "not_parent");
        }
        Entry e{"e" + std::to_string(nextEntry_++), add["role"].get<std::string>(), {parent->second.entry}};
        keys_[addKey] = e;
        if (path == "keys/admit") return {200, nlohmann::json::object()};
        return {200, entryBody(e)};
    }
    if (path == "keys/others") {
        if (!known) return err(401, "not_signed_in");
        const auto removed = static_cast<std::int64_t>(keys_.size() - 1);
        Entry keep = mine->second;
        keys_.clear();
        keys_[key] = keep;
        return {200, {{"removed", removed}}};
    }
    if (path == "keys/leave") {
        if (!known) return err(401, "not_signed_in");
        keys_.erase(mine);
        return {200, nlohmann::json::object()};
    }
    return err(404, "not_found");
}

}  // namespace fakes
