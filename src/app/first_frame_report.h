#pragma once

#include <chrono>

class QQmlApplicationEngine;

// For the start-up benchmark only (bench/README.md): with OSTREL_REPORT_FIRST_FRAME set, prints
// to stderr the milliseconds from launch to the first frame of the engine's window, and to the
// two steps before it (main() entered, the window made). The variable's value is the launcher's
// steady-clock reading in nanoseconds; any other value counts from `entered` instead.
void reportFirstFrame(QQmlApplicationEngine *engine, std::chrono::steady_clock::time_point entered);
