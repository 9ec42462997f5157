#include "window/fixed_frame.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace gpsclock {
namespace {

// The Motif window manager hints, as X11 window managers read them.
constexpr std::uint32_t kHintsFunctions = 1;
constexpr std::uint32_t kHintsDecorations = 2;
constexpr std::uint32_t kFuncAll = 1;
constexpr std::uint32_t kFuncResize = 2;
constexpr std::uint32_t kFuncMove = 4;
constexpr std::uint32_t kFuncMinimize = 8;
constexpr std::uint32_t kFuncMaximize = 16;
constexpr std::uint32_t kFuncClose = 32;
constexpr std::uint32_t kDecorAll = 1;
constexpr std::uint32_t kDecorResizeHandle = 4;
constexpr std::uint32_t kDecorMaximize = 64;
constexpr std::uint32_t kHintsWords = 5;  // flags, functions, decorations, input mode, status

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  if (reply == nullptr) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

}  // namespace

void TellFixedFrame(QWidget* window) {
  // The offscreen platform may offer the X11 interface too, without a connection.
  if (QGuiApplication::platformName() != "xcb") return;
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  if (connection == nullptr) return;
  const auto id = static_cast<xcb_window_t>(window->winId());
  const xcb_atom_t hints_atom = Atom(connection, "_MOTIF_WM_HINTS");
  if (hints_atom == XCB_ATOM_NONE) return;

  // Qt's hints as it set them, less resizing and maximising.
  std::array<std::uint32_t, kHintsWords> hints{};
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, id, hints_atom, hints_atom, 0, kHintsWords),
      nullptr);
  if (reply != nullptr) {
    if (reply->format == 32 && xcb_get_property_value_length(reply) >=
                                   static_cast<int>(sizeof(std::uint32_t) * kHintsWords)) {
      std::memcpy(hints.data(), xcb_get_property_value(reply), sizeof hints);
    }
    std::free(reply);
  }
  std::uint32_t& flags = hints[0];
  std::uint32_t& functions = hints[1];
  std::uint32_t& decorations = hints[2];
  // "All" inverts the meaning of the other bits: name the ones the window keeps instead.
  if ((flags & kHintsFunctions) == 0 || (functions & kFuncAll) != 0) {
    functions = kFuncMove | kFuncMinimize | kFuncClose;
  }
  functions &= ~(kFuncResize | kFuncMaximize);
  flags |= kHintsFunctions;
  if ((flags & kHintsDecorations) != 0 && (decorations & kDecorAll) == 0) {
    decorations &= ~(kDecorResizeHandle | kDecorMaximize);
  }
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, hints_atom, hints_atom, 32,
                      kHintsWords, hints.data());
  xcb_flush(connection);
}

}  // namespace gpsclock
