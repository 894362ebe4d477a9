/*
 * Builds query text from name and value pairs by percent-encoding each value with boost::urls
 * against the caller's set of kept characters.
 */
#include "vellicor/signin/QueryText.h"

#include <boost/url/encode.hpp>

namespace vellicor {

std::string queryText(std::span<const std::pair<std::string_view, std::string_view>> pairs,
                      const boost::urls::grammar::lut_chars& keep) {
    std::string text;
    for (const auto& [name, value] : pairs) {
        // The separator goes before every pair but the first, so an empty span yields empty text.
        if (!text.empty()) text.push_back('&');
        text.append(name);
        text.push_back('=');
        text.append(boost::urls::encode(value, keep));
    }
    return text;
}

}  // namespace vellicor
