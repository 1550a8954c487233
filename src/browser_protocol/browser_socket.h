#pragma once

#include <QString>

// The name of the app's local socket that the browser host connects to, one per user: a socket
// file in the user's runtime folder on Linux, a named pipe of the user's name on Windows.
QString browserSocketName();
