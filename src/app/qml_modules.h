#pragma once

// The program's QML modules, linked statically: included once by what loads the program's QML
// (the program itself, and the tests and benchmarks that draw its screens).
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Ostrel_AppPlugin)
Q_IMPORT_QML_PLUGIN(Ostrel_BrowserPlugin)
Q_IMPORT_QML_PLUGIN(Ostrel_ScreensPlugin)
Q_IMPORT_QML_PLUGIN(Ostrel_SessionPlugin)
Q_IMPORT_QML_PLUGIN(Ostrel_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Ostrel_WidgetsPlugin)
