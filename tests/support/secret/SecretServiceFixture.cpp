#include "support/secret/SecretServiceFixture.h"

#include <gio/gio.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace fakes {

namespace {

constexpr auto kReadyBound = std::chrono::seconds(20);

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() {
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    }
    ~Pipe() {
        for (int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
    }
    void close(int i) {
        if (fds[i] >= 0) ::close(fds[i]);
        fds[i] = -1;
    }
};

// argv and envp as execve wants them; strings are owned here.
struct Strings {
    std::vector<std::string> items;
    std::vector<char*> pointers() {
        std::vector<char*> out;
        for (auto& s : items) out.push_back(s.data());
        out.push_back(nullptr);
        return out;
    }
};

// Puts `fd` at `target` in a forked child, open across exec.
bool placeFd(int fd, int target) {
    if (fd < 0) return true;
    if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
    return ::dup2(fd, target) == target;
}

// Starts `program` as a child that the kernel kills when the starting thread ends, so a test
// process killed at its time limit takes its daemons with it. Call it from the thread that lives
// as long as the daemons should (the main thread: a gtest Environment is set up there). Between
// fork and exec only async-signal-safe calls, as other threads may hold locks.
pid_t spawn(const std::string& program, Strings args, Strings env, int stdinFd, int stdoutFd) {
    auto argv = args.pointers();
    auto envp = env.pointers();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(errno));
    if (pid == 0) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ::_exit(127);
        // The parent may have died before the request took effect.
        if (::getppid() != parent) ::_exit(127);
        if (!placeFd(stdinFd, STDIN_FILENO) || !placeFd(stdoutFd, STDOUT_FILENO)) ::_exit(127);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

std::string findProgram(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        const std::string path = std::string(dir) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    throw std::runtime_error(name + " is not installed");
}

Strings environmentWith(const std::vector<std::pair<std::string, std::string>>& overrides) {
    Strings env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        bool replaced = false;
        for (const auto& [k, v] : overrides) replaced = replaced || entry.rfind(k + "=", 0) == 0;
        if (!replaced) env.items.push_back(entry);
    }
    for (const auto& [k, v] : overrides) env.items.push_back(k + "=" + v);
    return env;
}

// Reads lines until `count` have arrived or the pipe closes.
std::vector<std::string> readLines(int fd, std::size_t count) {
    std::vector<std::string> lines;
    std::string current;
    char c;
    while (lines.size() < count) {
        const auto n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (c == '\n') {
            lines.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    return lines;
}

void stopChild(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// A private connection to the test's bus for the few calls a test makes to the daemon itself.
class DaemonCalls {
public:
    explicit DaemonCalls(const std::string& address) {
        GError* error = nullptr;
        bus_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!bus_) throw std::runtime_error("cannot reach the private bus: " + take(error));
    }
    ~DaemonCalls() { g_object_unref(bus_); }
    DaemonCalls(const DaemonCalls&) = delete;
    DaemonCalls& operator=(const DaemonCalls&) = delete;

    // The reply of one method of /org/freedesktop/secrets; consumes `arguments`.
    GVariant* call(const char* interface, const char* method, GVariant* arguments, const char* replyType) {
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(bus_, "org.freedesktop.secrets", "/org/freedesktop/secrets", interface, method,
                                        arguments, G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                        &error);
        if (!reply) throw std::runtime_error(std::string(method) + " failed: " + take(error));
        return reply;
    }

    std::string defaultCollection() {
        GVariant* reply = call("org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"), "(o)");
        const gchar* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        std::string collection = path ? path : "/";
        g_variant_unref(reply);
        if (collection == "/") throw std::runtime_error("the keyring has no default collection");
        return collection;
    }

private:
    static std::string take(GError* error) {
        std::string what = error ? error->message : "unknown";
        g_clear_error(&error);
        return what;
    }

    GDBusConnection* bus_ = nullptr;
};

}  // namespace

SecretServiceFixture::SecretServiceFixture(bool withKeyring) : withKeyring_(withKeyring) {}

SecretServiceFixture::~SecretServiceFixture() { stop(); }

void SecretServiceFixture::start() {
    char pattern[] = "/tmp/quillon-secret-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    std::filesystem::create_directories(dir_ + "/run");
    std::filesystem::create_directories(dir_ + "/data");
    std::filesystem::permissions(dir_ + "/run", std::filesystem::perms::owner_all);
    startBus();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.c_str(), 1);
    if (withKeyring_) {
        startKeyring();
        waitForSecrets();
    }
}

void SecretServiceFixture::startBus() {
    const std::string config = dir_ + "/bus.conf";
    std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" << dir_
                          << R"(/run</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    // Not --fork: a daemon that forks away from us would outlive a killed test process.
    Pipe out;
    Strings args{{"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1", "--print-pid=1"}};
    busPid_ = spawn(findProgram("dbus-daemon"), args, environmentWith({}), -1, out.fds[1]);
    out.close(1);
    const auto lines = readLines(out.fds[0], 2);  // written once it listens
    if (lines.size() != 2 || lines[0].empty()) throw std::runtime_error("dbus-daemon did not report its address");
    busAddress_ = lines[0];
}

void SecretServiceFixture::startKeyring() {
    Pipe in;
    Strings args{{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}};
    auto env = environmentWith({{"DBUS_SESSION_BUS_ADDRESS", busAddress_},
                                {"XDG_RUNTIME_DIR", dir_ + "/run"},
                                {"XDG_DATA_HOME", dir_ + "/data"},
                                {"XDG_CONFIG_HOME", dir_ + "/data"},
                                {"HOME", dir_}});
    keyringPid_ = spawn(findProgram("gnome-keyring-daemon"), args, env, in.fds[0], -1);
    in.close(0);
    const std::string password = kPassword;
    if (::write(in.fds[1], password.data(), password.size()) != static_cast<ssize_t>(password.size())) {
        throw std::runtime_error("cannot hand the keyring its password");
    }
    in.close(1);
}

// Waits, with a bound, until the secrets name has an owner and the default collection exists.
void SecretServiceFixture::waitForSecrets() {
    GError* error = nullptr;
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        busAddress_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
        std::string what = error ? error->message : "unknown";
        g_clear_error(&error);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        throw std::runtime_error("cannot reach the private bus: " + what);
    }

    struct State {
        bool appeared = false;
        bool timedOut = false;
    } state;
    const guint watch = g_bus_watch_name_on_connection(
        bus, "org.freedesktop.secrets", G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) { static_cast<State*>(data)->appeared = true; },
        nullptr, &state, nullptr);
    GSource* timeout = g_timeout_source_new_seconds(static_cast<guint>(kReadyBound.count()));
    g_source_set_callback(
        timeout,
        [](gpointer data) -> gboolean {
            static_cast<State*>(data)->timedOut = true;
            return G_SOURCE_REMOVE;
        },
        &state, nullptr);
    g_source_attach(timeout, context);

    auto defaultCollection = [&]() {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
            g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!reply) return false;
        const gchar* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        const bool set = path && std::string(path) != "/";
        g_variant_unref(reply);
        return set;
    };

    bool ready = false;
    while (!state.timedOut && !ready) {
        g_main_context_iteration(context, TRUE);
        // The unlocked login collection is made before the name is taken; the check guards
        // against a keyring that came up without it.
        if (state.appeared) ready = defaultCollection();
        if (state.appeared && !ready) {
            // Give the daemon a turn without spinning; the timeout still bounds the wait.
            GSource* nap = g_timeout_source_new(20);
            g_source_set_callback(
                nap, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
            g_source_attach(nap, context);
            g_source_unref(nap);
        }
    }
    g_bus_unwatch_name(watch);
    g_source_destroy(timeout);
    g_source_unref(timeout);
    g_object_unref(bus);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    if (!ready) throw std::runtime_error("the Secret Service did not become ready");
}

void SecretServiceFixture::lock() {
    DaemonCalls daemon(busAddress_);
    const auto collection = daemon.defaultCollection();
    const gchar* objects[] = {collection.c_str(), nullptr};
    // Locking never prompts in gnome-keyring; the reply lists what was locked.
    g_variant_unref(daemon.call("org.freedesktop.Secret.Service", "Lock",
                                g_variant_new("(^ao)", objects), "(aoo)"));
}

void SecretServiceFixture::unlock() {
    DaemonCalls daemon(busAddress_);
    const auto collection = daemon.defaultCollection();
    // The standard Unlock method asks through a prompter, which the private bus does not have;
    // gnome-keyring's own interface takes the password as a secret of a plain session instead
    // (the session lives as long as this connection).
    GVariant* opened = daemon.call("org.freedesktop.Secret.Service", "OpenSession",
                                   g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
    GVariant* output = nullptr;
    const gchar* session = nullptr;
    g_variant_get(opened, "(v&o)", &output, &session);
    const std::string sessionPath = session;
    g_variant_unref(output);
    g_variant_unref(opened);

    const std::string password = kPassword;
    GVariant* parameters = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1);
    GVariant* value = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1);
    GVariant* secret =
        g_variant_new("(o@ay@ays)", sessionPath.c_str(), parameters, value, "text/plain; charset=utf8");
    g_variant_unref(daemon.call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                                "UnlockWithMasterPassword",
                                g_variant_new("(o@(oayays))", collection.c_str(), secret), "()"));
}

void SecretServiceFixture::stop() {
    stopChild(keyringPid_);
    keyringPid_ = -1;
    stopChild(busPid_);
    busPid_ = -1;
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        dir_.clear();
    }
}

}  // namespace fakes
