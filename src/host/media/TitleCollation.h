#pragma once

#include <memory>
#include <string_view>

namespace quillon {

// The order in which the window list is shown: the user's locale, Finder-like, digits
// compared as numbers ("Window 2" before "Window 10"). Not thread-safe; make one per use.
class TitleCollation {
public:
    TitleCollation();
    ~TitleCollation();
    TitleCollation(const TitleCollation&) = delete;
    TitleCollation& operator=(const TitleCollation&) = delete;

    bool less(std::string_view a, std::string_view b) const;

private:
    struct State;  // the ICU collator, kept out of this header
    std::unique_ptr<State> state_;
};

}  // namespace quillon
