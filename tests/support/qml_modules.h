#pragma once

// The app's static QML modules, for tests that load its QML.
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Ostrel_AppPlugin)
Q_IMPORT_QML_PLUGIN(Ostrel_ScreensPlugin)
Q_IMPORT_QML_PLUGIN(Ostrel_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Ostrel_WidgetsPlugin)
