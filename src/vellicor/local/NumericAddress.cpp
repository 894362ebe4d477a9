#include "vellicor/local/NumericAddress.h"

namespace vellicor {

std::optional<boost::asio::ip::address> parseNumericAddress(const std::string& text) {
    // The parsers below read a C string and would stop at a NUL, taking "10.0.0.1\0x" for
    // 10.0.0.1; a text with a NUL in it is no address.
    if (text.find('\0') != std::string::npos) return std::nullopt;
    boost::system::error_code ec;
    auto v4 = boost::asio::ip::make_address_v4(text, ec);
    if (!ec) return boost::asio::ip::address(v4);
    ec.clear();
    auto v6 = boost::asio::ip::make_address_v6(text, ec);
    if (!ec) return boost::asio::ip::address(v6);
    return std::nullopt;
}

}  // namespace vellicor
