/*
 * Tests return links. A return link is a join link whose fragment is "vcr1:" followed by the
 * request id, a dot, and the base64url of a sealed reply body. link seals the encoded reply with
 * the return key, under the id and in the reply direction. parse splits the link back into id and
 * sealed bytes without opening them. Sealing failures keep their own codes, while any malformed
 * link throws "qr_invalid" and makes accepts return false.
 */
#include "vellicor/local/LocalReturn.h"

#include <gtest/gtest.h>

#include "vellicor/local/LocalReply.h"
#include "vellicor/local/LocalSeal.h"
#include "vellicor/local/TextFixtures.h"

namespace vellicor {
namespace {

using namespace vellicor::testing;

// A 16-byte key, the only key size the seal takes.
const Bytes kReturnKey(16, 0x5a);

// Wraps a return fragment in a join link with the given application id.
std::string returnLink(const std::string& rest, const std::string& appId = "dev.brenvik.reader") {
    return joinLink("vcr1:" + rest, appId);
}

TEST(LocalReturnTest, LinkRoundTripsAndOpensAsAReply) {
    const LocalReply reply(kId, "none", std::nullopt, std::nullopt);
    const std::string link = LocalReturn::link("dev.brenvik.reader", kId, kReturnKey, reply.encode());
    EXPECT_EQ(link.rfind(std::string(LocalQR::kJoinBase) + "dev.brenvik.reader#vcr1:" + kId + ".", 0), 0u);
    const auto parsed = LocalReturn::parse(link);
    EXPECT_EQ(parsed.id, kId);
    // The sealed part opens with the same key, id and reply direction, and it decodes to the reply
    // that was sent.
    EXPECT_EQ(LocalReply::decode(LocalSeal::openBody(parsed.sealed, kReturnKey, kId, LocalSeal::kReply)), reply);
    EXPECT_TRUE(LocalReturn::accepts(link));
}

TEST(LocalReturnTest, SealingFailuresPassThrough) {
    // A 15-byte key fails with the seal's "sealed_invalid", and a plaintext one byte over the
    // seal's limit fails with "frame_too_long".
    EXPECT_EQ(codeOf([&] { LocalReturn::link("app", kId, Bytes(15, 1), bytesOf("{}")); }), "sealed_invalid");
    EXPECT_EQ(codeOf([&] { LocalReturn::link("app", kId, kReturnKey, Bytes(16357, 'x')); }), "frame_too_long");
}

TEST(LocalReturnTest, SealedPartSizes) {
    // The shortest sealed part accepted is 28 bytes, the seal of an empty plaintext; the longest
    // is 16384 bytes, the largest body a frame may carry; one byte outside either bound is
    // refused.
    EXPECT_EQ(LocalReturn::parse(returnLink(kId + "." + Binding::b64u(Bytes(28, 1)))).sealed, Bytes(28, 1));
    EXPECT_EQ(LocalReturn::parse(returnLink(kId + "." + Binding::b64u(Bytes(16384, 1)))).sealed.size(), 16384u);
    EXPECT_EQ(codeOf([&] { LocalReturn::parse(returnLink(kId + "." + Binding::b64u(Bytes(27, 1)))); }), "qr_invalid");
    EXPECT_EQ(codeOf([&] { LocalReturn::parse(returnLink(kId + "." + Binding::b64u(Bytes(16385, 1)))); }),
              "qr_invalid");
}

TEST(LocalReturnTest, MalformedLinksAreQrInvalid) {
    const std::string sealed = Binding::b64u(Bytes(40, 3));
    // Each case breaks one rule: no join link around it, a part count other than two, a
    // 129-character application id, a 17-byte id, padding on either part, a sealed part that is
    // not canonical base64url, or the QR tag in place of the return tag.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"vcr1:" + kId + "." + sealed, "bare"},
        {returnLink(kId + "." + sealed + ".x"), "three parts"},
        {returnLink(kId + sealed), "one part"},
        {returnLink(kId + "." + sealed, std::string(129, 'a')), "application id of 129"},
        {returnLink(Binding::b64u(Bytes(17, 0)) + "." + sealed), "id of 17 bytes"},
        {returnLink(kId + "=." + sealed), "padded id"},
        {returnLink(kId + "." + sealed + "="), "padded sealed part"},
        {returnLink(kId + "." + "AB"), "non-canonical sealed part"},
        {joinLink("vcq4:" + kId + "." + sealed), "other tag"},
    };
    for (const auto& [text, what] : cases) {
        EXPECT_EQ(codeOf([&] { LocalReturn::parse(text); }), "qr_invalid") << what;
        EXPECT_FALSE(LocalReturn::accepts(text)) << what;
    }
}

}  // namespace
}  // namespace vellicor
