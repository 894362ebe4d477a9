/*
 * Tests ConnectionPrefill, which decodes a JSON object whose "stun" member is a string and splits
 * that string into STUN URLs, and bundledStunURLs, which reads the resource file from a given
 * directory and decodes it. Any other shape, text that is not JSON, and a missing file all fail
 * with PrefillFailure. The failure's message comes from a runtime::Bundle catalog for the user's
 * languages, falling back to the built-in text.
 */
#include "host/shell/ConnectionPrefill.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/shell/PrefillFailure.h"
#include "runtime/Bundle.h"
#include "runtime/bundle/CatalogFixtures.h"

namespace quillon {
namespace {

// The file is named by ConnectionPrefill::resourceName and written in binary mode; the temporary
// stream closes at the end of the statement, so the content is on disk before the next read.
void writePrefillFile(const std::filesystem::path& dir, const std::string& content) {
    std::ofstream(dir / ConnectionPrefill::resourceName, std::ios::binary) << content;
}

TEST(ConnectionPrefillTest, StunIsCutAtCommasAndWhiteSpace) {
    struct Case {
        std::string json;
        std::vector<std::string> urls;
    };
    // Commas and whitespace, including no-break space (U+00A0) and ideographic space (U+3000),
    // separate URLs; empty pieces are dropped, so a string of only separators gives an empty list,
    // and members other than "stun" are ignored.
    const std::vector<Case> cases{
        {R"({"stun":"first, second,,third\nfourth"})", {"first", "second", "third", "fourth"}},
        {R"({"stun":"a,b c"})", {"a", "b", "c"}},
        {R"({"stun":" , \r\n\t"})", {}},
        {R"({"stun":""})", {}},
        {R"({"stun":"a\u00a0b\u3000c"})", {"a", "b", "c"}},
        {R"({"other":[1,2],"stun":"stun:x:3478","more":null})", {"stun:x:3478"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ConnectionPrefill::decode(c.json).stunURLs(), c.urls) << c.json;
}

TEST(ConnectionPrefillTest, AnythingButAnObjectWithAStringStunFails) {
    // A list, number, null or missing "stun", a top-level array, non-JSON text, empty input and
    // invalid UTF-8 in the string all fail.
    for (const std::string json : {R"({"stun":["a","b"]})", R"({"stun":3})", R"({"stun":null})", R"({})",
                                   R"(["stun"])", "not json", "", "{\"stun\":\"\xff\"}"}) {
        EXPECT_THROW(ConnectionPrefill::decode(json), PrefillFailure) << json;
    }
}

// The file is read again on every call: the second write's two URLs replace the first's single
// one.
TEST(ConnectionPrefillTest, FileIsReadAfreshAndAMissingOneFails) {
    testsupport::TempDir dir;
    EXPECT_THROW(ConnectionPrefill::bundledStunURLs(dir.path()), PrefillFailure);
    writePrefillFile(dir.path(), R"({"stun":"one"})");
    EXPECT_EQ(ConnectionPrefill::bundledStunURLs(dir.path()), std::vector<std::string>{"one"});
    writePrefillFile(dir.path(), R"({"stun":"two three"})");
    EXPECT_EQ(ConnectionPrefill::bundledStunURLs(dir.path()), (std::vector<std::string>{"two", "three"}));
}

// Reads the file staged with the host and requires every listed entry to begin with "stun:".
TEST(ConnectionPrefillTest, TheFileThatComesWithTheHostListsStunServers) {
    const auto urls = ConnectionPrefill::bundledStunURLs(std::filesystem::path(QUILLON_TEST_STAGE_DIR) / "share/quillon");
    ASSERT_FALSE(urls.empty());
    for (const auto& url : urls) EXPECT_EQ(url.rfind("stun:", 0), 0u) << url;
}

TEST(ConnectionPrefillTest, FailureReadsInTheUsersLanguage) {
    testsupport::TempDir dir;
    // Only an English catalog exists: "en-US" is served from it, while "ja" finds none and gets
    // PrefillFailure::text unchanged.
    testsupport::writeCatalog(dir.path(), "en", {{PrefillFailure::text, "The connection settings could not be read."}});
    EXPECT_STREQ(PrefillFailure(runtime::Bundle(dir.path(), {"en-US"})).what(),
                 "The connection settings could not be read.");
    EXPECT_STREQ(PrefillFailure(runtime::Bundle(dir.path(), {"ja"})).what(), PrefillFailure::text);
}

}  // namespace
}  // namespace quillon
