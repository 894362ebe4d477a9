/*
 * Builds the prefill failure's message by looking up its key in the host's localization table,
 * through the main bundle unless another bundle is given.
 */
#include "host/shell/PrefillFailure.h"

#include "host/core/HostL10n.h"
#include "runtime/Bundle.h"

namespace quillon {

PrefillFailure::PrefillFailure() : PrefillFailure(runtime::Bundle::main()) {}

PrefillFailure::PrefillFailure(const runtime::Bundle& bundle)
    : description_(bundle.localizedString(text, HostL10n::kTable)) {}

}  // namespace quillon
