#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillon {

// A byte-level pass over one helper line that the JSON reader has already accepted, refusing what
// the reader lets through: a key repeated inside one object (compared after unescaping, with
// canonically equivalent Unicode texts equal) and bytes left after the value.
//
// Hand-written because the rules are pinned more exactly than a JSON library offers: the reader
// keeps the last of repeated keys silently. Nesting is followed with an explicit stack, so a
// 64 KiB line of brackets cannot exhaust the thread's stack.
//
// A short-lived cursor: it does not copy `bytes`, which must outlive it.
class JSONKeyScanner {
public:
    explicit JSONKeyScanner(std::string_view bytes) noexcept : bytes_(bytes) {}

    // Index of the next byte to look at.
    std::size_t position() const noexcept { return position_; }
    bool atEnd() const noexcept { return position_ >= bytes_.size(); }

    // Skips one value of any kind (with everything nested in it), checking the keys of every
    // object on the way. Throws HostFailure "INVALID_MESSAGE" on a repeated key or a structure it
    // cannot follow.
    void value();

    // Advances over whitespace (space, tab, line feed, carriage return). Never fails.
    void spaces() noexcept;

    // Reads the string that starts exactly at the current byte and returns its decoded text.
    // Throws HostFailure "INVALID_MESSAGE" when no string starts here or it is not closed; a reader
    // error on its escapes passes through unchanged.
    std::string string();

private:
    // Advances past the string at the current byte; returns its bytes, quotes included, and
    // whether it holds an escape.
    std::string_view stringToken(bool& escaped);
    void skipScalar() noexcept;
    [[noreturn]] static void fail();

    std::string_view bytes_;
    std::size_t position_ = 0;
};

}  // namespace quillon
