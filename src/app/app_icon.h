#pragma once

#include <QIcon>

// The program's icon: every PNG size of data/icons/hicolor, compiled in, so that no image
// plugin is needed to show it.
QIcon appIcon();
