/*
 * Tests XdgAutostartItem, which writes, reads and removes an autostart entry naming the host
 * program, and XdgUserDefaults, a JSON settings file. A fixture gives each test a temporary home,
 * an executable stub program in a folder whose name has a space, and an environment map served
 * through lookup in place of the process environment. Status is checked against the entry's Hidden
 * and X-GNOME-Autostart-enabled keys and against whether the program still exists. HostLoginItem
 * is then run twice over the same files, so that its default is applied only at the first launch.
 */
#include "platform/xdg/XdgAutostartItem.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "host/core/HostFailure.h"
#include "host/shell/HostLoginItem.h"
#include "platform/xdg/XdgUserDefaults.h"
#include "runtime/bundle/CatalogFixtures.h"

// Passed to posix_spawnp so that desktop-file-validate runs with this process's environment.
extern char** environ;

namespace quillon::platform {
namespace {

using AutostartStatus = LoginItemService::Status;

// A temporary XDG_CONFIG_HOME and a stand-in for the installed host program.
class AutostartFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The space in "opt dir" makes the Exec line need quoting, which is checked further down.
        program_ = home_.path() / "opt dir" / "quillon-host";
        std::filesystem::create_directories(program_.parent_path());
        std::ofstream(program_) << "#!/bin/sh\n";
        // An owner-executable script counts as an existing program; removing it later turns the
        // status to notFound.
        std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
        environment_["XDG_CONFIG_HOME"] = (home_.path() / "config").string();
    }

    // Mimics getenv: nullptr for a name not in the map, otherwise a pointer into the map's string,
    // valid while that entry is left unchanged.
    runtime::Bundle::EnvironmentLookup lookup() const {
        return [this](const char* name) -> const char* {
            auto found = environment_.find(name);
            return found == environment_.end() ? nullptr : found->second.c_str();
        };
    }

    // Reads the whole entry; an empty string when the file is missing.
    std::string readEntry(const XdgAutostartItem& item) const {
        std::ifstream file(item.entryPath());
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    testsupport::TempDir home_;
    std::filesystem::path program_;
    std::map<std::string, std::string> environment_;
};

// Runs desktop-file-validate on `path`; its exit status and what it wrote.
std::pair<int, std::string> validateDesktopFile(const std::filesystem::path& path, const std::filesystem::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The validator's stdout goes to the log file, and the next step points stderr at the same
    // file, so one read gets both.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string program = "desktop-file-validate";
    std::string argument = path.string();
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // A validator that cannot be started shows up as status -1 with a message, failing the test
    // with a reason.
    if (spawned != 0) return {-1, "cannot start desktop-file-validate"};
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::ifstream output(log);
    // A validator ended by a signal also reports -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
            std::string{std::istreambuf_iterator<char>(output), std::istreambuf_iterator<char>()}};
}

TEST_F(AutostartFixture, EntryIsWrittenReadBackAndRemoved) {
    auto item = XdgAutostartItem::create(lookup(), program_);
    EXPECT_EQ(item->entryPath(), home_.path() / "config/autostart/dev.brenvik.quillon.host.desktop");
    EXPECT_EQ(item->status(), AutostartStatus::notRegistered);

    item->registerItem();
    EXPECT_EQ(item->status(), AutostartStatus::enabled);
    const auto text = readEntry(*item);
    // The path contains a space, so execArgument wraps it in quotes.
    EXPECT_NE(text.find("Exec=\"" + program_.string() + "\"\n"), std::string::npos) << text;
    const auto [status, output] = validateDesktopFile(item->entryPath(), home_.path() / "validate.log");
    EXPECT_EQ(status, 0) << output;
    // Empty output means the validator had no warnings either, not just no errors.
    EXPECT_EQ(output, "");

    // Registering again replaces the entry in place; no temporary file is left beside it.
    item->registerItem();
    // The autostart folder must hold exactly the entry file after a second registration.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(item->entryPath().parent_path()),
                            std::filesystem::directory_iterator()),
              1);

    item->unregisterItem();
    EXPECT_EQ(item->status(), AutostartStatus::notRegistered);
    EXPECT_FALSE(std::filesystem::exists(item->entryPath()));
    item->unregisterItem();  // a missing entry is no failure
}

TEST_F(AutostartFixture, StatusFollowsTheEntryAndTheProgramItNames) {
    // Built from a folder directly, without any environment lookup.
    XdgAutostartItem item(home_.path() / "config/autostart", program_);
    item.registerItem();
    const auto original = readEntry(item);

    // Appending Hidden=true is enough to turn the entry off.
    std::ofstream(item.entryPath(), std::ios::app) << "Hidden=true\n";
    EXPECT_EQ(item.status(), AutostartStatus::notRegistered);
    std::ofstream(item.entryPath()) << original << "X-GNOME-Autostart-enabled=false\n";
    EXPECT_EQ(item.status(), AutostartStatus::notRegistered);
    std::ofstream(item.entryPath()) << original << "X-GNOME-Autostart-enabled=true\n";
    EXPECT_EQ(item.status(), AutostartStatus::enabled);

    // The entry still says enabled, but the program it names is gone.
    std::filesystem::remove(program_);
    EXPECT_EQ(item.status(), AutostartStatus::notFound);
    // An entry without Exec names no program, so it is also notFound.
    std::ofstream(item.entryPath()) << "[Desktop Entry]\nType=Application\nName=x\n";
    EXPECT_EQ(item.status(), AutostartStatus::notFound);
}

TEST_F(AutostartFixture, FolderComesFromXdgConfigHomeElseHome) {
    // The relative value is passed over and HOME/.config is used instead.
    environment_["XDG_CONFIG_HOME"] = "relative/config";  // not absolute: ignored
    environment_["HOME"] = home_.path().string();
    EXPECT_EQ(XdgAutostartItem::create(lookup(), program_)->entryPath().parent_path(),
              home_.path() / ".config/autostart");
    environment_.clear();
    // With neither variable set, there is no folder and creation throws.
    EXPECT_THROW(XdgAutostartItem::create(lookup(), program_), std::runtime_error);
}

TEST_F(AutostartFixture, UnwritableFolderFailsAsAHostFailure) {
    // Root ignores permission bits, so the write would succeed.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    const auto folder = home_.path() / "locked";
    std::filesystem::create_directories(folder);
    // Owner read and execute only: the autostart subfolder cannot be created inside.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    XdgAutostartItem item(folder / "autostart", program_);
    try {
        item.registerItem();
        FAIL() << "registered in a read-only folder";
    } catch (const HostFailure& failure) {
        // The file error surfaces as a HostFailure carrying this code.
        EXPECT_EQ(failure.code(), "LOGIN_ITEM_FAILED");
    }
}

TEST_F(AutostartFixture, DefaultIsAppliedExactlyOnceAcrossTwoLaunches) {
    // Each call builds fresh services over the same files, like a separate start of the host.
    const auto launch = [&] {
        HostLoginItem item(XdgAutostartItem::create(lookup(), program_), XdgUserDefaults::create(lookup()));
        item.applyDefault();
        return item;
    };
    auto first = launch();
    EXPECT_EQ(first.service().status(), AutostartStatus::enabled);
    // The first launch records in settings.json that the default was applied.
    EXPECT_TRUE(std::filesystem::exists(home_.path() / "config/quillon/settings.json"));

    first.service().unregisterItem();  // the user turns it off
    auto second = launch();
    // The recorded flag stops the second launch from registering again.
    EXPECT_EQ(second.service().status(), AutostartStatus::notRegistered);
}

TEST_F(AutostartFixture, SettingsKeepOtherMembersAndSurviveABrokenFile) {
    auto defaults = XdgUserDefaults::create(lookup());
    EXPECT_EQ(defaults->boolValue("loginItemDefaultApplied"), std::nullopt);
    std::filesystem::create_directories(defaults->file().parent_path());
    // Unknown members and a non-Boolean value must both survive a write.
    std::ofstream(defaults->file()) << R"({"future":{"x":1},"flag":"yes"})";
    EXPECT_EQ(defaults->boolValue("flag"), std::nullopt);  // not a Boolean
    defaults->setBool("loginItemDefaultApplied", true);
    EXPECT_EQ(defaults->boolValue("loginItemDefaultApplied"), true);
    std::ifstream file(defaults->file());
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find("\"future\""), std::string::npos) << text;

    // Unparsable JSON is read as absent, and setBool still writes a value that reads back.
    std::ofstream(defaults->file()) << "{broken";
    EXPECT_EQ(defaults->boolValue("loginItemDefaultApplied"), std::nullopt);
    defaults->setBool("loginItemDefaultApplied", false);
    EXPECT_EQ(defaults->boolValue("loginItemDefaultApplied"), false);
}

}  // namespace
}  // namespace quillon::platform
