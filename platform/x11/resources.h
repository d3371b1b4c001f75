/*
 * Move-only owners for X resources, each tied to the function that frees it. An empty handle holds
 * T{}, and Reset, destruction and move-assignment free the old value only when it is non-empty and
 * TXDisplay reports the connection open.
 */
#pragma once
// Owning handles for the X resources the platform layer creates. Each frees its resource
// exactly once, and only while the connection is still open.
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>

#include <utility>

#include "platform/x11/display.h"

template <typename T, void (*Free)(T)>
class TXHandle {
 public:
  TXHandle() = default;
  explicit TXHandle(T value) : FValue(value) {}
  ~TXHandle() { Reset(); }
  TXHandle(TXHandle&& other) noexcept : FValue(std::exchange(other.FValue, T{})) {}
  TXHandle& operator=(TXHandle&& other) noexcept {
    // The self-check keeps a self-move from freeing the resource and then taking back the already
    // emptied value.
    if (this != &other) {
      Reset();
      FValue = std::exchange(other.FValue, T{});
    }
    return *this;
  }
  TXHandle(const TXHandle&) = delete;
  TXHandle& operator=(const TXHandle&) = delete;

  T Get() const { return FValue; }
  // True for any value other than T{}, so a zero id or a null pointer counts as empty.
  explicit operator bool() const { return FValue != T{}; }
  void Reset(T value = T{}) {
    if (FValue != T{} && TXDisplay::IsOpen()) Free(FValue);
    FValue = value;
  }

 private:
  T FValue{};
};

namespace XFree_ {
inline void Window_(Window w) { XDestroyWindow(TXDisplay::Instance().Dpy(), w); }
inline void Pixmap_(Pixmap p) { XFreePixmap(TXDisplay::Instance().Dpy(), p); }
inline void Picture_(Picture p) { XRenderFreePicture(TXDisplay::Instance().Dpy(), p); }
inline void Gc_(GC gc) { XFreeGC(TXDisplay::Instance().Dpy(), gc); }
// XftDrawDestroy takes no display, unlike the other five.
inline void XftDraw_(XftDraw* d) { XftDrawDestroy(d); }
inline void XftFont_(XftFont* f) { XftFontClose(TXDisplay::Instance().Dpy(), f); }
}  // namespace XFree_

using TXWindow = TXHandle<Window, XFree_::Window_>;
using TXPixmap = TXHandle<Pixmap, XFree_::Pixmap_>;
using TXPicture = TXHandle<Picture, XFree_::Picture_>;
using TXGc = TXHandle<GC, XFree_::Gc_>;
using TXXftDraw = TXHandle<XftDraw*, XFree_::XftDraw_>;
using TXXftFont = TXHandle<XftFont*, XFree_::XftFont_>;
