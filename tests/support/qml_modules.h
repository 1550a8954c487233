#pragma once

// The app's static QML modules, for tests that load its QML.
#include "app/qml_modules.h"
