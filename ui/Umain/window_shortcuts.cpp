/*
 * Gives the window's buttons keys: each table row becomes a QShortcut that clicks its button, so
 * key and mouse share one handler.
 */
#include "ui/Umain/window_shortcuts.h"

#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>

#include "ui/Umain/main_window.h"

namespace corvexia {

void AddWindowShortcuts(TDizoMain& window) {
    const std::pair<QKeySequence, QPushButton*> keys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_O), window.FlashFileOpenButton},
        {QKeySequence(Qt::CTRL | Qt::Key_E), window.EepromFileOpenButton},
        {QKeySequence(Qt::CTRL | Qt::Key_R), window.ResetButton},
        {QKeySequence(Qt::CTRL | Qt::Key_L), window.LockBitButton},
        {QKeySequence(Qt::Key_F1), window.AboutButton},
        {QKeySequence(Qt::CTRL | Qt::Key_Q), window.ExitButton},
    };
    for (const auto& [key, button] : keys) {
        // The window owns the shortcuts as their parent; click() does nothing on a disabled
        // button, so its key is dead too.
        auto* shortcut = new QShortcut(key, &window);
        // PortableText keeps names like "Shortcut Ctrl+O" alike on every platform.
        shortcut->setObjectName("Shortcut " + key.toString(QKeySequence::PortableText));
        QObject::connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
    }
}

}  // namespace corvexia
