/*
 * Wraps guide text in a presentation whose id is a new random UUID string, so two showings of the
 * same text still differ.
 */
#include "host/shell/SetupGuidePresentation.h"

#include <utility>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace quillon {

SetupGuidePresentation SetupGuidePresentation::make(std::string text) {
    boost::uuids::random_generator generate;
    return SetupGuidePresentation{boost::uuids::to_string(generate()), std::move(text)};
}

}  // namespace quillon
