#pragma once

#include <exception>
#include <string>

namespace runtime {
class Bundle;
}

namespace quillon {

// The setup guide that comes with the host could not be read. Carries no detail: whatever
// went wrong underneath, the user reads one sentence.
class SetupGuideFailure : public std::exception {
public:
    // The description's key in the "Localizable" table.
    static constexpr const char* text = "同梱の導入手順を読み取れませんでした。";

    // The description is translated through the main bundle.
    SetupGuideFailure();
    explicit SetupGuideFailure(const runtime::Bundle& bundle);

    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string description_;
};

}  // namespace quillon
