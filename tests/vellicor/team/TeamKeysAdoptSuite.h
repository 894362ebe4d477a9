#pragma once

// Adoption of a team key with a store that fails at each of its steps, from each starting
// point, as a typed test suite: a program instantiates it with a factory type that has
// `static std::shared_ptr<vellicor::PassStore> make(service)`, so the table runs over the
// in-memory store and over the real Secret Service alike.
//
// A failure up to the record write leaves the store exactly as it was; once the record is
// written the adoption stands, and no failure of the clean-up after it loses the working key.

#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "vellicor/team/ErrorCode.h"
#include "vellicor/team/TeamKeys.h"
#include "vellicor/team/TeamStoreFixtures.h"

namespace teamtest {

struct AdoptCase {
    const char* name;
    const char* start;                 // "new", "other" (E1 held, adopt E2), "same" (E1 held, adopt E1)
    std::vector<std::string> failing;  // operations; "<new>", "<old>" stand for the key items
    bool throws;
    const char* keyAfter;  // what key(team) gives afterwards: "k1", "k2" or "none"
    bool storeUnchanged;
};

inline std::vector<AdoptCase> adoptTable() {
    const std::string ref = "teamref:AAECAwQFBgcICQoLDA0ODw";
    return {
        {"new_read_record", "new", {"read " + ref}, true, "none", true},
        {"new_write_key", "new", {"write <new>"}, true, "none", true},
        {"new_write_record", "new", {"write " + ref}, true, "none", true},
        {"new_write_record_and_undo", "new", {"write " + ref, "remove <new>"}, true, "none", false},
        {"new_read_pending", "new", {"read team:pending"}, false, "k2", false},
        {"new_remove_pending", "new", {"remove team:pending"}, false, "k2", false},
        {"other_write_key", "other", {"write <new>"}, true, "k1", true},
        {"other_write_record", "other", {"write " + ref}, true, "k1", true},
        {"other_write_record_and_undo", "other", {"write " + ref, "remove <new>"}, true, "k1", false},
        {"other_remove_old_key", "other", {"remove <old>"}, false, "k2", false},
        {"other_remove_pending", "other", {"remove team:pending"}, false, "k2", false},
        {"same_read_old_key", "same", {"read <new>"}, true, "k1", true},
        {"same_write_key", "same", {"write <new>"}, true, "k1", true},
        {"same_write_record", "same", {"write " + ref}, true, "k1", true},
        {"same_remove_pending", "same", {"remove team:pending"}, false, "k2", false},
        {"nothing_fails", "other", {}, false, "k2", false},
    };
}

template <class Factory>
class TeamKeysAdoptSuite : public ::testing::Test {
protected:
    std::shared_ptr<vellicor::PassStore> make() {
        static std::atomic<int> counter{0};
        return Factory::make("dev.brenvik.test.team." + std::to_string(::getpid()) + "." + std::to_string(counter++));
    }
};

TYPED_TEST_SUITE_P(TeamKeysAdoptSuite);

TYPED_TEST_P(TeamKeysAdoptSuite, AFailingStepLosesNothing) {
    using vellicor::TeamKeys;
    using PrivateKey = TeamKeys::PrivateKey;
    const std::string app = "quillon", team = "AAECAwQFBgcICQoLDA0ODw";
    const auto raw = [](const PrivateKey& key) {
        const auto s = key.rawScalar();
        return vellicor::Bytes(s.begin(), s.end());
    };
    for (const auto& c : adoptTable()) {
        SCOPED_TRACE(c.name);
        auto store = std::make_shared<FailingStore>(this->make());
        TeamKeys keys(store, app);
        const auto k1 = PrivateKey::generateCompact(), k2 = PrivateKey::generateCompact();
        const std::string start = c.start;
        if (start != "new") keys.adopt(k1, team, "E1", "h1");
        const std::string entry = start == "other" ? "E2" : "E1";
        keys.park(k2);
        const auto before = store->items();
        for (auto op : c.failing) {
            if (auto at = op.find("<new>"); at != std::string::npos)
                op.replace(at, 5, "team:" + TeamKeys::label(app, team, entry));
            if (auto at = op.find("<old>"); at != std::string::npos)
                op.replace(at, 5, "team:" + TeamKeys::label(app, team, "E1"));
            store->failOn(op);
        }
        EXPECT_EQ(codeOf([&] { keys.adopt(k2, team, entry, "h2"); }), c.throws ? "keychain" : "");
        store->heal();
        if (c.storeUnchanged) {
            EXPECT_EQ(store->items(), before);
        }
        const std::string expect = c.keyAfter;
        if (expect == "none") {
            EXPECT_EQ(codeOf([&] { keys.key(team); }), "not_member");
        } else {
            EXPECT_EQ(raw(keys.key(team).key), raw(expect == "k1" ? k1 : k2));
            EXPECT_EQ(keys.membership(team)->entry, expect == "k1" ? "E1" : entry);
        }
        if (!c.throws) {
            EXPECT_FALSE(store->items().count("team:pending") && c.failing.empty());
        }
        keys.forget(team);
        store->remove("team:pending");
    }
}

REGISTER_TYPED_TEST_SUITE_P(TeamKeysAdoptSuite, AFailingStepLosesNothing);

}  // namespace teamtest
