/*
 * Keeps one application font behind a mutex: LoadFonts stores the system font, and until then
 * GetAppFont looks it up on each call without storing it.
 */
#include "AppFonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <mutex>
#include <optional>

namespace {
std::mutex gMutex;
std::optional<QFont> gFont;

QFont SystemFont() {
    // The font database needs a GUI application.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    return QFont();
}
}  // namespace

void AppFonts::LoadFonts(const std::string& /*iniPath*/, bool /*asian*/) {
    // Looked up before locking, so the mutex covers only the assignment.
    QFont font = SystemFont();
    std::lock_guard<std::mutex> lock(gMutex);
    gFont = font;
}

QFont AppFonts::GetAppFont() {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (gFont) return *gFont;
    }
    return SystemFont();
}
