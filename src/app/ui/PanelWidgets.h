#pragma once

#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace quillon::app {

// The few text styles the panel's screens use, in place of the platform's named fonts.
enum class TextStyle {
    body,
    headline,
    title,
    subheadlineBold,
    caption,
    secondaryCaption,
    monospacedCaption2,
    error,
    captionError,
    warning
};

// Sets the style's font and text colour on a label or any other text control.
void applyStyle(QWidget* widget, TextStyle style);

// Controls with their object name set, so tests and accessibility tools find them.
QLabel* makeLabel(const char* name, QWidget* parent, const QString& text = {}, TextStyle style = TextStyle::body,
                  bool wrap = false);
QPushButton* makeButton(const char* name, QWidget* parent, const QString& text = {});
// An indeterminate progress bar with a label under it; the label is named "<name>Label".
QWidget* makeProgress(const char* name, QWidget* parent, const QString& text);

}  // namespace quillon::app
