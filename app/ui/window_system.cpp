/*
 * Tells whether a raw native event asks a window to close, and whether a modal window blocks a
 * given one. The first test compares an XCB client message with two atoms looked up on the
 * application's own connection; the second climbs Qt's transient parents. The two share no state,
 * so a caller may use either alone.
 */
#include "ui/window_system.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace platterly::app::ui {
namespace {

struct CloseAtoms {
  xcb_atom_t protocols = XCB_ATOM_NONE;
  xcb_atom_t deleteWindow = XCB_ATOM_NONE;
};

// The two atoms of the close message on the app's own X connection; none
// where the app does not run on X.
CloseAtoms InternCloseAtoms() {
  CloseAtoms atoms;
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return atoms;
  auto intern = [c](const char* name) {
    // The 1 asks only for an atom that already exists: an unknown name gives XCB_ATOM_NONE, as
    // does a failed request, whose reply is null. The caller owns the reply, and free accepts
    // null.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
  };
  atoms.protocols = intern("WM_PROTOCOLS");
  atoms.deleteWindow = intern("WM_DELETE_WINDOW");
  return atoms;
}

}  // namespace

bool IsCloseRequest(const QByteArray& eventType, const void* message) {
  if (message == nullptr || eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The top bit marks an event another client sent, as a window manager does.
  if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
  const auto* client = static_cast<const xcb_client_message_event_t*>(message);
  if (client->format != 32) return false;
  // Looked up at the first client message of format 32 and then kept for the process, even if none
  // was found.
  static const CloseAtoms atoms = InternCloseAtoms();
  return atoms.protocols != XCB_ATOM_NONE && client->type == atoms.protocols &&
         client->data.data32[0] == atoms.deleteWindow;
}

bool BlockedByModal(const QWindow* window) {
  const QWindow* modal = QGuiApplication::modalWindow();
  if (window == nullptr || modal == nullptr || modal == window) return false;
  if (modal->modality() == Qt::ApplicationModal) return true;
  // With a dialog over a sheet over the main window, the climb goes dialog, sheet, main window, so
  // both lower windows count as blocked; a window outside that chain does not.
  for (const QWindow* p = modal->transientParent(); p != nullptr; p = p->transientParent()) {
    if (p == window) return true;
  }
  return false;
}

}  // namespace platterly::app::ui
