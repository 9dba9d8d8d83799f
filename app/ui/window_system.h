// What the main windows need to know of the window system beyond what Qt
// passes on: a window manager's request to close a window, which Qt drops
// for a window blocked by a modal one, and whether a window is so blocked.
#pragma once

#include <QByteArray>

class QWindow;

namespace platterly::app::ui {

// Whether a native event (QWidget::nativeEvent) is a window manager's
// request to close the window it came to: on X11 the ICCCM's
// WM_DELETE_WINDOW message. False for anything else and on other window
// systems.
bool IsCloseRequest(const QByteArray& eventType, const void* message);

// Whether a modal window blocks window: the newest modal window is
// application-modal, or window-modal over window or over one of its own
// windows (a dialog over the window's sheet).
bool BlockedByModal(const QWindow* window);

}  // namespace platterly::app::ui
