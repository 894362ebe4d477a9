/*
 * Shared builders for the panel's widgets. applyStyle derives a font and text colour from one
 * TextStyle. makeLabel, makeButton and makeProgress name the widget by a fixed object name, and
 * makeProgress also names its bar and label after it, for later lookup.
 */
#include "app/ui/PanelWidgets.h"

#include <QFontDatabase>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillon::app {

void applyStyle(QWidget* widget, TextStyle style) {
    // Only the monospaced style starts from the system fixed font; every other style starts from
    // the widget's current font.
    QFont font = style == TextStyle::monospacedCaption2 ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                                                        : QFont(widget->font());
    // Sizes scale from the application's default font. A default given in pixels reports a point
    // size of -1, hence the fallback of 10. Example: base 13 gives title 19.5, caption 11.05 and
    // monospace 10.4.
    const qreal base = QFont().pointSizeF() > 0 ? QFont().pointSizeF() : 10.0;
    QPalette palette = widget->palette();
    switch (style) {
        case TextStyle::body:
            break;
        case TextStyle::headline:
            font.setBold(true);
            break;
        case TextStyle::title:
            font.setBold(true);
            font.setPointSizeF(base * 1.5);
            break;
        case TextStyle::subheadlineBold:
            font.setBold(true);
            font.setPointSizeF(base * 0.95);
            break;
        case TextStyle::caption:
            font.setPointSizeF(base * 0.85);
            break;
        case TextStyle::secondaryCaption:
            font.setPointSizeF(base * 0.85);
            // The secondary caption borrows the palette's placeholder colour for a dimmer text.
            palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
            break;
        case TextStyle::monospacedCaption2:
            font.setPointSizeF(base * 0.8);
            break;
        case TextStyle::error:
            palette.setColor(QPalette::WindowText, Qt::red);
            break;
        case TextStyle::captionError:
            font.setPointSizeF(base * 0.85);
            palette.setColor(QPalette::WindowText, Qt::red);
            break;
        case TextStyle::warning:
            font.setPointSizeF(base * 0.85);
            palette.setColor(QPalette::WindowText, QColor(0xFF, 0x8C, 0x00));
            break;
    }
    widget->setFont(font);
    widget->setPalette(palette);
}

QLabel* makeLabel(const char* name, QWidget* parent, const QString& text, TextStyle style, bool wrap) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    // Wrapping is off unless asked for; the panel asks for it on every label whose text can run
    // long.
    label->setWordWrap(wrap);
    applyStyle(label, style);
    return label;
}

QPushButton* makeButton(const char* name, QWidget* parent, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    return button;
}

QWidget* makeProgress(const char* name, QWidget* parent, const QString& text) {
    auto* box = new QWidget(parent);
    box->setObjectName(name);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QProgressBar(box);
    bar->setObjectName(QString::fromLatin1(name) + "Bar");
    // A range of 0 to 0 makes the bar indeterminate, with no value to update.
    bar->setRange(0, 0);  // indeterminate
    bar->setTextVisible(false);
    column->addWidget(bar);
    auto* label = new QLabel(text, box);
    // HostPanel finds this label by exactly this name to set its text on each render.
    label->setObjectName(QString::fromLatin1(name) + "Label");
    column->addWidget(label);
    return box;
}

}  // namespace quillon::app
