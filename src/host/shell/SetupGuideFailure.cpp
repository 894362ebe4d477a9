/*
 * Builds the setup guide failure's one-sentence message by translating its key through the host's
 * localization table, using the main bundle unless another is passed.
 */
#include "host/shell/SetupGuideFailure.h"

#include "host/core/HostL10n.h"
#include "runtime/Bundle.h"

namespace quillon {

SetupGuideFailure::SetupGuideFailure() : SetupGuideFailure(runtime::Bundle::main()) {}

SetupGuideFailure::SetupGuideFailure(const runtime::Bundle& bundle)
    : description_(bundle.localizedString(text, HostL10n::kTable)) {}

}  // namespace quillon
