// The parent device of a system test: the package's reading side of pairing in a process of its
// own, as a phone runs it. Signed in to the account given on the command line with tokens it
// mints itself, it answers one pairing QR read from its standard input.
//
//   parent-device <subject> <audience> [<further accepted audience>...]
//
// Its tokens are for the first audience; the computer's token may be for any of them.
// Standard output, one line each:
//   "jwk <JSON>"     first: the key its tokens are signed with, for the test's fake provider
//   "key <text>"     once signed in: its device key, which the test makes a parent in the registry
//   "answer sent"    after its reply reached the computer, or "answer <other outcome>"
//   "failed <code>"  when signing in or answering ended with an error
// Standard input, one line each: the provider's key set (JSON), by which the computer's token is
// checked; then the QR text.
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/IoThread.h"
#include "support/common/Await.h"
#include "support/signin/TokenMinter.h"
#include "vellicor/form/LocalForm.h"
#include "vellicor/form/LocalKeyholes.h"
#include "vellicor/form/LocalRules.h"
#include "vellicor/form/LocalSeams.h"
#include "vellicor/keys/DeviceKeys.h"
#include "vellicor/keys/InMemoryPassStore.h"
#include "vellicor/keys/VellicorError.h"

namespace {

using runtime::Awaitable;

struct Account {
    std::string subject;
    std::vector<std::string> audiences;
};

// Its own key until the provider's set arrives; key 1, so that its key id differs from the
// test's key 0 in the set they share. Read and written on the main context only.
struct KeySet {
    std::string text = signin_support::TokenMinter::key(1).jwks();
};

Awaitable<vellicor::Bytes> keySetOf(std::shared_ptr<const KeySet> keys, std::string) {
    co_return vellicor::Bytes(keys->text.begin(), keys->text.end());
}

Awaitable<std::string> mintedSignIn(std::shared_ptr<const Account> account, std::string, std::string nonce) {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto claims = signin_support::TokenMinter::claims("https://appleid.apple.com", account->audiences.front(), nonce, now,
                                                            now + 600, account->subject);
    co_return signin_support::TokenMinter::key(1).mint(claims);
}

Awaitable<bool> admitsAsked(std::optional<vellicor::KeyholeRole>) { co_return true; }

Awaitable<void> signIn(std::shared_ptr<vellicor::LocalForm> form, std::string provider) {
    auto signingIn = form->signInLocal(std::move(provider));
    co_await std::move(signingIn);
}

Awaitable<vellicor::LocalAnswer> answerQR(std::shared_ptr<vellicor::LocalForm> form, std::string qr) {
    vellicor::LocalForm::ConfirmRole confirm(&admitsAsked);
    auto answering = form->answer(std::move(qr), std::move(confirm));
    co_return co_await std::move(answering);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: parent-device <subject> <audience> [<audience>...]\n";
        return 2;
    }
    auto account = std::make_shared<const Account>(Account{argv[1], std::vector<std::string>(argv + 2, argv + argc)});
    auto keySet = std::make_shared<KeySet>();
    std::cout << "jwk " << signin_support::TokenMinter::key(1).jwk().dump() << std::endl;

    runtime::IoThread io;
    asio::io_context main;
    auto keys = std::make_shared<vellicor::DeviceKeys>(std::make_shared<vellicor::InMemoryPassStore>());
    vellicor::LocalSeams seams([keySet](std::string provider) { return keySetOf(keySet, std::move(provider)); },
                               [account](std::string provider, std::string nonce) {
                                   return mintedSignIn(account, std::move(provider), std::move(nonce));
                               },
                               io.executor());
    vellicor::LocalRules rules(account->audiences, std::nullopt, std::string("quillon"));
    auto form = vellicor::LocalForm::create(
        std::move(rules), std::make_shared<vellicor::InMemoryPassStore>(), std::move(seams),
        vellicor::LocalKeyholes("quillon", keys), [](std::string line) { std::cerr << line << std::endl; },
        main.get_executor());
    try {
        testsupport::await(main, signIn(form, "apple"));
        std::cout << "key " << keys->publicKey().value_or("") << std::endl;

        std::string qr;
        if (!std::getline(std::cin, keySet->text) || !std::getline(std::cin, qr)) {
            std::cout << "failed no_qr" << std::endl;
            return 1;
        }
        const auto answer = testsupport::await(main, answerQR(form, qr), std::chrono::seconds(60));
        std::cout << "answer " << (answer.isSent() ? "sent" : answer.isDeclined() ? "declined" : "other") << std::endl;
        return answer.isSent() ? 0 : 1;
    } catch (const vellicor::VellicorError& error) {
        std::cout << "failed " << error.code() << std::endl;
    } catch (const std::exception& error) {
        std::cout << "failed " << error.what() << std::endl;
    }
    return 1;
}
