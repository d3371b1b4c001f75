/*
 * Implements the second client. Each requestor opens its own connection and a 1x1 input-only
 * window that reports property changes. ServerTime reads the server's clock from one such change.
 * Convert sends a real selection request and polls for the SelectionNotify, then Read fetches and
 * deletes the named property. While Convert polls, it also runs the test process's own display and
 * event loop, so a clipboard owned in this same process can answer.
 */
#include "tests/clipboard/requestor.h"

#include <X11/Xatom.h>

#include <stdexcept>
#include <thread>

#include "platform/x11/display.h"
#include "platform/x11/event_loop.h"

TRequestor::TRequestor(const std::string& displayName) {
  FDisplay = XOpenDisplay(displayName.c_str());
  if (FDisplay == nullptr) throw std::runtime_error("no second connection to " + displayName);
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  FWindow = XCreateWindow(FDisplay, DefaultRootWindow(FDisplay), 0, 0, 1, 1, 0, 0, InputOnly,
                          CopyFromParent, CWEventMask, &attributes);
  // Makes sure the window exists on the server before any request names it as requestor.
  XSync(FDisplay, False);
}

TRequestor::~TRequestor() { XCloseDisplay(FDisplay); }

std::string TRequestor::Name(Atom atom) const {
  if (atom == None) return "None";
  char* name = XGetAtomName(FDisplay, atom);
  std::string text = name != nullptr ? name : "?";
  if (name != nullptr) XFree(name);
  return text;
}

Time TRequestor::ServerTime() {
  const Atom property = Intern("VIZOR_TEST_TIME");
  // Appending zero bytes leaves the value as it is, but the server still sends a PropertyNotify
  // stamped with its current time.
  XChangeProperty(FDisplay, FWindow, property, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent event;
  do {
    XWindowEvent(FDisplay, FWindow, PropertyChangeMask, &event);
  } while (event.xproperty.atom != property);
  return event.xproperty.time;
}

TReply TRequestor::Read(Atom property) {
  TReply reply;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(FDisplay, FWindow, property, 0, 1 << 20, True, AnyPropertyType,
                         &reply.Type, &reply.Format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (reply.Format == 8) reply.Bytes.assign(reinterpret_cast<const char*>(data), count);
    if (reply.Format == 32) {
      // Xlib hands format-32 data back as longs, so the cast is to long, not to a 32-bit type.
      const long* items = reinterpret_cast<const long*>(data);
      reply.Items.assign(items, items + count);
    }
  }
  if (data != nullptr) XFree(data);
  return reply;
}

TReply TRequestor::Convert(Atom target, Atom property, Time time, const char* selection,
                           std::chrono::milliseconds timeout) {
  XConvertSelection(FDisplay, Intern(selection), target, property, FWindow, time);
  XFlush(FDisplay);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  XEvent event;
  while (!XCheckTypedWindowEvent(FDisplay, FWindow, SelectionNotify, &event)) {
    // On timeout the reply is a default one with Notified false, unlike a refusal.
    if (std::chrono::steady_clock::now() >= deadline) return {};
    if (TXDisplay::IsOpen()) {
      // Syncing sends out what our clipboard has queued and pulls in the SelectionRequest, which
      // ProcessPending then answers.
      XSync(TXDisplay::Instance().Dpy(), False);
      TEventLoop::Instance().ProcessPending();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  TReply reply;
  if (event.xselection.property != None) reply = Read(event.xselection.property);
  reply.Notified = true;
  reply.Property = event.xselection.property;
  return reply;
}
