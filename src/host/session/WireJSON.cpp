#include "host/session/WireJSON.h"

#include <boost/container/small_vector.hpp>

#include "host/core/HostFailure.h"
#include "host/session/JSONKeyScanner.h"

namespace quillon {

namespace {

using json = nlohmann::json;

constexpr const char* kInvalidDetail = "通信メッセージが不正です。";

// Builds the document from the reader's events. The reader's own parse() insists that the input
// ends after the value; this builder lets it stop there instead, so that trailing bytes are judged
// by the key scanner like every other structural fault. Nesting is kept on an explicit stack,
// never the thread's.
class DocumentBuilder final : public nlohmann::json_sax<json> {
public:
    json result;

    bool null() override { return put(json(nullptr)); }
    bool boolean(bool v) override { return put(json(v)); }
    bool number_integer(number_integer_t v) override { return put(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
    bool string(string_t& v) override { return put(json(std::move(v))); }
    bool binary(binary_t& v) override { return put(json::binary(std::move(v))); }

    bool start_object(std::size_t) override {
        open_.push_back(slot(json(json::value_t::object)));
        return true;
    }
    bool key(string_t& k) override {
        // A repeated key overwrites here; the scanner refuses the line afterwards.
        key_ = &(*open_.back())[k];
        return true;
    }
    bool end_object() override {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        open_.push_back(slot(json(json::value_t::array)));
        return true;
    }
    bool end_array() override {
        open_.pop_back();
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        // Rethrow the reader's error as its own type, as the reader's parse() does.
        switch (e.id / 100) {
            case 1: throw static_cast<const json::parse_error&>(e);
            case 2: throw static_cast<const json::invalid_iterator&>(e);
            case 3: throw static_cast<const json::type_error&>(e);
            case 4: throw static_cast<const json::out_of_range&>(e);
            default: throw static_cast<const json::other_error&>(e);
        }
    }

private:
    json* slot(json value) {
        if (open_.empty()) {
            result = std::move(value);
            return &result;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *key_ = std::move(value);
        return key_;
    }
    bool put(json value) {
        slot(std::move(value));
        return true;
    }

    boost::container::small_vector<json*, 16> open_;
    json* key_ = nullptr;
};

}  // namespace

json WireJSON::decode(std::string_view line) {
    if (line.size() > kMaximumLineLength) throw HostFailure("INVALID_MESSAGE", kInvalidDetail);

    DocumentBuilder builder;
    json::sax_parse(line.begin(), line.end(), &builder, nlohmann::json::input_format_t::json,
                    /*strict=*/false);
    if (!builder.result.is_structured()) {
        // The reader takes only an array or an object at the top, like the platform reader without
        // its fragment option: a lone scalar is the reader's own syntax error.
        throw json::parse_error::create(101, 1, "syntax error while parsing value - expected '[' or '{'", nullptr);
    }
    if (!builder.result.is_object()) throw HostFailure("INVALID_MESSAGE", kInvalidDetail);

    JSONKeyScanner scanner(line);
    scanner.value();
    scanner.spaces();
    if (!scanner.atEnd()) throw HostFailure("INVALID_MESSAGE", "通信メッセージの項目が重複しています。");
    return std::move(builder.result);
}

}  // namespace quillon
