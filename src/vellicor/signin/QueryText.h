#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <boost/url/grammar/lut_chars.hpp>

namespace vellicor {

// "name=value" pairs joined by "&", in the given order: each value percent-encoded except for the
// characters in `keep`, each name written as it is (the providers' parameter names need none).
std::string queryText(std::span<const std::pair<std::string_view, std::string_view>> pairs,
                      const boost::urls::grammar::lut_chars& keep);

}  // namespace vellicor
