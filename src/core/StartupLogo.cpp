#include "StartupLogo.h"

StartupLogo::StartupLogo(QWidget* parent) : QWidget(parent, Qt::SplashScreen) { resize(300, 200); }
