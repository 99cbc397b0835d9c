#pragma once
// The application font. The desktop's general font serves every language;
// fontconfig supplies the glyphs of Asian scripts from it.
#include <QFont>
#include <string>

class AppFonts {
public:
    static void LoadFonts(const std::string& iniPath, bool asian);
    static QFont GetAppFont();
};
