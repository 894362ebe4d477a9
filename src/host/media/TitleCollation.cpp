#include "host/media/TitleCollation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>

namespace quillon {

struct TitleCollation::State {
    std::unique_ptr<icu::Collator> collator;
};

TitleCollation::TitleCollation() : state_(std::make_unique<State>()) {
    // Without a configured language (LANG=C) ICU picks en_US_POSIX, whose collation orders
    // bytes like the C library, capitals first; the root collation is what a user expects.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getName()) == "en_US_POSIX") locale = icu::Locale::getRoot();
    UErrorCode status = U_ZERO_ERROR;
    state_->collator.reset(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status)) {
        state_->collator.reset();
        return;
    }
    // Tertiary strength (ICU's default) keeps a fixed order between titles that differ only
    // in case or width, after the primary comparison has had its say.
    state_->collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
}

TitleCollation::~TitleCollation() = default;

bool TitleCollation::less(std::string_view a, std::string_view b) const {
    if (!state_->collator) return a < b;  // no collation data: bytes still give a fixed order
    UErrorCode status = U_ZERO_ERROR;
    const auto order =
        state_->collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                      icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) return a < b;
    return order == UCOL_LESS;
}

}  // namespace quillon
