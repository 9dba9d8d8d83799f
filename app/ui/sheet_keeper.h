// Where a sheet lies on the screen: over the window it belongs to, its
// frame and all inside the screen's area for windows (less a panel's strip).
#pragma once

class QWidget;

namespace platterly::app::ui {

// Keeps sheet, a dialog of window, where present::SheetPosition puts it,
// with the frame a window manager draws around it: placed before the
// window system maps it (with the frame of window as the best guess of its
// own), again once it is exposed with its real frame, and whenever it or
// window moves or changes size (a sheet grows when its content changes).
// Placements the window system answers late or out of order are corrected
// on the next turn of the event loop; a window manager that keeps the
// sheet elsewhere is asked a few times, not forever. Without a window
// system that reports frames (no window manager) the frame is none. Owned
// by sheet.
void KeepSheetOverWindow(QWidget* sheet, QWidget* window);

}  // namespace platterly::app::ui
