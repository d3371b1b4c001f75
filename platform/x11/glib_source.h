#pragma once
// GLib's default main context, waited on in the program's one poll (event_loop.h), so that what
// arrives for GLib (a screen reader's request on D-Bus, a portal's answer) is handled in the
// round it arrives, on the loop's thread (GDBus does its I/O on a worker thread of its own, but
// hands every answer and signal to this context). One source for all its users: the first to
// acquire it puts it in the loop and takes the context, the last to let go takes both back.
// Users talk to GLib through their own libraries; nothing of GLib or X shows here.
#include <cstdint>

class TGlibSource {
 public:
  // A share in the source; empty once moved from.
  class THandle {
   public:
    THandle() = default;
    THandle(THandle&& other) noexcept;
    THandle& operator=(THandle&& other) noexcept;
    ~THandle();

    explicit operator bool() const { return FHeld; }
    // Called after calling into GLib outside its dispatch (a signal emitted, a message sent):
    // what it waits for may have changed, so it is iterated after this round's wait whatever
    // comes.
    void Touch();

   private:
    friend class TGlibSource;
    explicit THandle(bool held) : FHeld(held) {}
    void Release();

    bool FHeld = false;
  };

  [[nodiscard]] static THandle Acquire();
  // Handles alive now; the source is in the loop while there is one.
  static int32_t Users();
};
