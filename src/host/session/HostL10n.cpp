// Placeholder until the message scheme lands: shows the detail as it is.
#include "host/session/HostL10n.h"

#include "runtime/Bundle.h"

namespace quillon {

const std::string HostL10n::specialDetail =
    "このアプリへ入力先の公開を依頼しました。数秒後にもう一度送ってください。";
const std::string HostL10n::defaultSentence = "Macホストでエラーが発生しました。";

bool HostL10n::japanese() { return true; }

std::string HostL10n::error(std::string_view, std::string_view japaneseDetail, bool, const runtime::Bundle&) {
    return std::string(japaneseDetail);
}

std::string HostL10n::format(std::string_view key, const std::vector<std::string>&) { return std::string(key); }

}  // namespace quillon
