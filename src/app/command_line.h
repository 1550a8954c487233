#pragma once

// `--help` and `--version`: answered before the toolkit starts, so that they need no display
// and open no window. Returns the exit code when one of them was given (the answer is printed,
// or shown in a message box where a Windows program has no console); otherwise -1, and the
// program runs. Other arguments are left to Qt, which takes its own (-platform, -style, ...).
int answerInformationOptions(int argc, char *argv[]);
