// Placeholder until translations land.
#include "runtime/Bundle.h"

namespace runtime {

const Bundle& Bundle::main() {
    static Bundle bundle;
    return bundle;
}

std::string Bundle::localizedString(std::string_view key, std::string_view) const { return std::string(key); }

std::vector<std::string> Bundle::preferredLocalizations() const { return {}; }

}  // namespace runtime
