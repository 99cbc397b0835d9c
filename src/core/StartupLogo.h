#pragma once
// The splash window shown while the server starts.
#include <QWidget>

class StartupLogo : public QWidget {
public:
    explicit StartupLogo(QWidget* parent);
};
