#include "platform/secret/SecretServiceKeychain.h"

#include <libsecret/secret.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace quillon::platform {

namespace {

const SecretSchema* schema() {
    static const SecretSchema kSchema = {"dev.brenvik.vellicor.PassStore",
                                         SECRET_SCHEMA_NONE,
                                         {
                                             {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                             {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                             {"access_group", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                             {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         },
                                         0,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};
    return &kSchema;
}

struct TableFree {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct ValueFree {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using Table = std::unique_ptr<GHashTable, TableFree>;
using Error = std::unique_ptr<GError, ErrorFree>;
struct ItemsFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using Value = std::unique_ptr<SecretValue, ValueFree>;
using Items = std::unique_ptr<GList, ItemsFree>;

Value secretOf(const vellicor::Bytes& value) {
    // secret_value_new copies the bytes; an empty value is a valid, empty secret.
    static const char empty = 0;
    const char* data = value.empty() ? &empty : reinterpret_cast<const char*>(value.data());
    return Value(secret_value_new(data, static_cast<gssize>(value.size()), "application/octet-stream"));
}

// The attribute table of one item; it borrows the query's strings, which outlive every call.
Table attributes(const vellicor::KeychainBackend::Query& query) {
    Table t(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(t.get(), const_cast<char*>("service"), const_cast<char*>(query.service.c_str()));
    g_hash_table_insert(t.get(), const_cast<char*>("key"), const_cast<char*>(query.account.c_str()));
    if (query.accessGroup) {
        g_hash_table_insert(t.get(), const_cast<char*>("access_group"), const_cast<char*>(query.accessGroup->c_str()));
    }
    return t;
}

std::int32_t statusOf(const GError* error) {
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
            case SECRET_ERROR_IS_LOCKED: return SecretServiceKeychain::kInteractionNotAllowed;
            case SECRET_ERROR_NO_SUCH_OBJECT: return SecretServiceKeychain::kNoSuchKeychain;
            default: return SecretServiceKeychain::kInternalComponent;
        }
    }
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) return SecretServiceKeychain::kUserCanceled;
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            case G_DBUS_ERROR_DISCONNECTED: return SecretServiceKeychain::kNotAvailable;
            default: return SecretServiceKeychain::kInternalComponent;
        }
    }
    // No session bus at all shows up as an I/O error while connecting.
    if (error->domain == G_IO_ERROR) return SecretServiceKeychain::kNotAvailable;
    return SecretServiceKeychain::kInternalComponent;
}

// A lookup whose unlock prompt could not be shown (no prompter, or dismissed) answers "nothing"
// without an error; only a search tells a locked item from one that is not there.
std::int32_t lockedMatch(GHashTable* attributes) {
    GError* raw = nullptr;
    Items items(secret_service_search_sync(nullptr, schema(), attributes, SECRET_SEARCH_ALL, nullptr, &raw));
    Error error(raw);
    if (error) return statusOf(error.get());
    for (GList* node = items.get(); node != nullptr; node = node->next) {
        if (secret_item_get_locked(static_cast<SecretItem*>(node->data))) {
            return SecretServiceKeychain::kInteractionNotAllowed;
        }
    }
    return SecretServiceKeychain::kItemNotFound;
}

// libsecret keeps one Secret Service connection for the whole process and makes it on the first
// call that finds none. Calls that start together before it exists each make their own, one is
// kept and the others are dropped when their call returns; items that such a call found then
// have no service (libsecret's items do not hold theirs), and writing one of them never returns.
// So the process's calls take turns, and each runs whole before the next starts.
std::mutex& turn() {
    static std::mutex secretService;
    return secretService;
}

std::string label(const vellicor::KeychainBackend::Query& query) { return query.service + " " + query.account; }

}  // namespace

std::int32_t SecretServiceKeychain::copyMatching(const Query& query, std::optional<vellicor::Bytes>& out) {
    const std::lock_guard<std::mutex> taking(turn());
    out.reset();
    auto attrs = attributes(query);
    GError* raw = nullptr;
    Value value(secret_password_lookupv_binary_sync(schema(), attrs.get(), nullptr, &raw));
    Error error(raw);
    if (error) return statusOf(error.get());
    if (!value) return lockedMatch(attrs.get());
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    out = vellicor::Bytes(bytes, bytes + length);
    return kSuccess;
}

std::int32_t SecretServiceKeychain::update(const Query& query, const vellicor::Bytes& value) {
    const std::lock_guard<std::mutex> taking(turn());
    // Found as a read finds it, in any collection: storing under the same attributes would put a
    // second item into the default collection instead, and a read could still find the old one.
    auto attrs = attributes(query);
    GError* raw = nullptr;
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
    Items items(secret_service_search_sync(nullptr, schema(), attrs.get(), flags, nullptr, &raw));
    Error error(raw);
    if (error) return statusOf(error.get());
    if (!items) return kItemNotFound;
    auto secret = secretOf(value);
    for (GList* node = items.get(); node != nullptr; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        raw = nullptr;
        const gboolean ok = secret_item_set_secret_sync(item, secret.get(), nullptr, &raw);
        Error failed(raw);
        if (failed) return statusOf(failed.get());
        if (!ok) return kInternalComponent;
    }
    return kSuccess;
}

std::int32_t SecretServiceKeychain::add(const Query& query, const vellicor::Bytes& value) {
    const std::lock_guard<std::mutex> taking(turn());
    auto attrs = attributes(query);
    auto secret = secretOf(value);
    const auto text = label(query);
    GError* raw = nullptr;
    const gboolean ok = secret_password_storev_binary_sync(schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                                           text.c_str(), secret.get(), nullptr, &raw);
    Error error(raw);
    if (error) return statusOf(error.get());
    return ok ? kSuccess : kInternalComponent;
}

std::int32_t SecretServiceKeychain::remove(const Query& query) {
    const std::lock_guard<std::mutex> taking(turn());
    auto attrs = attributes(query);
    GError* raw = nullptr;
    const gboolean removed = secret_password_clearv_sync(schema(), attrs.get(), nullptr, &raw);
    Error error(raw);
    if (error) return statusOf(error.get());
    return removed ? kSuccess : kItemNotFound;
}

}  // namespace quillon::platform
