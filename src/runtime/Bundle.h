#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace runtime {

// The application's resources and translations, found from the install layout.
class Bundle {
public:
    static const Bundle& main();

    // The localized string for `key` in `table`, or `key` itself when there is none.
    std::string localizedString(std::string_view key, std::string_view table) const;

    // The catalog languages that the user's preferred languages select, in the user's order.
    std::vector<std::string> preferredLocalizations() const;
};

}  // namespace runtime
