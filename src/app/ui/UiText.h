#pragma once

#include <string>
#include <string_view>

#include <QString>

namespace quillon::app {

// The panel's texts: each Japanese literal is looked up in the "Localizable" table, with the
// literal as key and as default, every time a screen is drawn, so a change of language shows
// at the next drawing.
QString uiText(std::string_view japanese);

// HostL10n::format with one text argument ("配信中: %@").
QString uiFormat(std::string_view japaneseFormat, const std::string& argument);

inline std::string toStd(const QString& text) { return text.toStdString(); }
inline QString fromStd(const std::string& text) { return QString::fromStdString(text); }

}  // namespace quillon::app
