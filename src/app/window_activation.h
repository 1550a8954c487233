#pragma once

class QWindow;

// Shows `window` (also when hidden or minimized), raises it and asks for the keyboard focus:
// what a second start and the tray's Show do.
void bringToFront(QWindow *window);
