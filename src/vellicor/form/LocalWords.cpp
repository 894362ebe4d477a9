/*
 * Gives the Japanese user text for a reading-side network code by looking it up in a fixed table
 * that is built once, on the first call. Any code outside the table gives none.
 */
#include "vellicor/form/LocalWords.h"

#include <map>

namespace vellicor {

std::optional<std::string> LocalWords::ja(std::string_view code) {
    // The transparent comparator std::less<> lets find take the string_view code directly, without
    // building a std::string key first.
    static const std::map<std::string, std::string, std::less<>> table = {
        {"local_network_denied",
         "このアプリに、ローカルネットワークを使う許可がありません。設定で、このアプリの「ローカルネットワーク」を"
         "オンにしてから、QRを出している端末で新しいQRを出して、もう一度読んでください。"},
        {"not_answering",
         "同じネットワークにはつながっていますが、QRを出している端末が応答しません。その端末のセキュリティソフトや"
         "ファイアウォールが、接続を止めているかもしれません。その端末で、QRを出しているアプリの通信を許可してください"
         "（Windowsでは、つないでいるネットワークを「プライベート」にしてください）。そのあと、新しいQRを出して、"
         "もう一度読んでください。"},
        {"unreachable_same_wifi",
         "QRを出している端末と、同じネットワーク（同じLAN）につながっていません。両方を同じネットワークにつないでから、"
         "新しいQRを出して、もう一度読んでください。"},
    };
    const auto found = table.find(code);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

}  // namespace vellicor
