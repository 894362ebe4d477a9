/*
 * Checks that scannerAccepts and isLibraryQR give the same answer over two tables of texts built
 * from the shared fixtures: both must take every text in the first table and refuse every text in
 * the second. The tables separate what may be scanned bare (pairing QR, team link, return link)
 * from what is taken only inside a join link (browser QR, code text). They also refuse near misses
 * such as public addresses, invite links, stray whitespace and unknown tags.
 */
#include "vellicor/local/ScannerAccepts.h"

#include <gtest/gtest.h>

#include "vellicor/local/LocalReturn.h"
#include "vellicor/local/TextFixtures.h"

namespace vellicor {
namespace {

using namespace vellicor::testing;

const std::string kTeamId = Binding::b64u(Bytes(16, 7));
const std::string kSecret = Binding::b64u(Bytes(16, 8));

std::string pairingQR(const nlohmann::json& addresses) {
    auto o = qrObject();
    o["a"] = addresses;
    return "vcq4:" + body(o);
}

// A code body with every member filled in; the tables accept it only when joinLink wraps it.
std::string codeText() {
    nlohmann::json o = {{"v", 1}, {"id", kId}, {"k", kKeyText}, {"a", {"10.0.0.5"}}, {"p", 5000}, {"t", "a.b.c"}};
    return "vcc1:" + body(o);
}

std::string browserText() {
    return "vcw1:" + kId + "." + kPoint + ".apple.1700000000000." + Binding::b64u(Bytes(64, 1)) + ".YQ.Yg.Yw";
}

TEST(ScannerAcceptsTest, AcceptsEveryPackageText) {
    const std::vector<std::pair<std::string, std::string>> accepted = {
        {pairingQR({"192.168.1.20"}), "bare pairing QR"},
        {joinLink(pairingQR({"10.0.0.1"})), "pairing QR in a join link"},
        {joinLink(browserText()), "browser QR"},
        {joinLink(codeText()), "code text"},
        {LocalReturn::link("dev.app", kId, Bytes(16, 1), bytesOf("{}")), "return link"},
        {"vct1:" + kTeamId + "." + kSecret, "bare team link"},
        {joinLink("vct1:" + kTeamId + "." + kSecret), "team link in a join link"},
    };
    // The second string names the case in any failure message, since one loop checks every text.
    for (const auto& [text, what] : accepted) {
        EXPECT_TRUE(scannerAccepts(text)) << what;
        EXPECT_TRUE(isLibraryQR(text)) << what;
    }
}

TEST(ScannerAcceptsTest, RefusesEverythingElse) {
    const std::vector<std::pair<std::string, std::string>> refused = {
        {pairingQR({"8.8.8.8"}), "public addresses"},
        {joinLink("vci1:" + kTeamId + "." + kSecret), "invite link"},
        {"vci1:" + kTeamId + "." + kSecret, "bare invite link"},
        {browserText(), "bare browser QR"},
        {codeText(), "bare code text"},
        {"vcr1:" + kId + "." + Binding::b64u(Bytes(40, 1)), "bare return link"},
        {"https://example.com/x#vct1:" + kTeamId + "." + kSecret, "team link behind another address"},
        {"vct1:" + kTeamId + "." + kSecret + "\n", "team link with a line break"},
        {joinLink("vcx1:abc"), "unknown tag"},
        {"", "empty"},
        {"hello", "plain text"},
        {" " + pairingQR({"192.168.1.20"}), "leading space"},
    };
    for (const auto& [text, what] : refused) {
        EXPECT_FALSE(scannerAccepts(text)) << what;
        EXPECT_FALSE(isLibraryQR(text)) << what;
    }
}

}  // namespace
}  // namespace vellicor
