#pragma once

#include <optional>
#include <string>

#include <boost/asio/ip/address.hpp>

namespace vellicor {

// Reads a numeric address the way the pairing texts are read: strict dotted IPv4 first, then
// IPv6 (a "%zone" suffix is accepted there). Host names and anything else give none.
std::optional<boost::asio::ip::address> parseNumericAddress(const std::string& text);

}  // namespace vellicor
