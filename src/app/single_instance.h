#pragma once

class InstanceChannel;
class QQmlApplicationEngine;

// One running program per user and session: a second one would be a second window on the same
// vault, and a second count of wrong master passwords. Returns -1 when this process is the
// first: from now on it answers a later start by bringing `engine`'s window to the front (while
// the engine lasts).
// Otherwise the running process was asked to, and the return is this process's exit code
// (0 once it answered, 1 when it did not).
int becomeTheOnlyInstance(InstanceChannel &channel, QQmlApplicationEngine *engine);
