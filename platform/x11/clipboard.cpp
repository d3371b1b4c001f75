#include "platform/x11/clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <vector>

#include "platform/x11/display.h"
#include "platform/x11/event_loop.h"
#include "platform/x11/resources.h"

namespace {

TClipboard* GClipboard = nullptr;

// X times are milliseconds in 32 bits that wrap every 49 days: compare by their difference.
bool Earlier(Time a, Time b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)) < 0;
}

// The STRING target is ISO Latin-1: false where the text has a character beyond it (or is no
// valid UTF-8), and then STRING is not offered.
bool ToLatin1(const std::string& utf8, std::string& latin1) {
  latin1.clear();
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      latin1 += static_cast<char>(c);
      continue;
    }
    // U+0080 to U+00FF are the two-byte sequences led by C2 and C3.
    if ((c != 0xC2 && c != 0xC3) || i + 1 == utf8.size()) return false;
    const auto next = static_cast<unsigned char>(utf8[i + 1]);
    if ((next & 0xC0) != 0x80) return false;
    latin1 += static_cast<char>(((c & 0x03) << 6) | (next & 0x3F));
    ++i;
  }
  return true;
}

}  // namespace

struct TClipboard::TImpl final : IXEventTarget {
  TXWindow OwnerWindow;
  std::string Text;
  bool Owned = false;
  Time OwnedSince = CurrentTime;  // the server time of our latest claim

  // The requests of an answer, by serial, until the server is known to have carried them out.
  struct TInFlight {
    unsigned long First, Last;
    Window Requestor;
  };
  std::deque<TInFlight> FInFlight;
  // Requestors whose window was gone, with the serial of the answer that found out.
  std::unordered_map<Window, unsigned long> FGone;
  static constexpr size_t MaxGone = 1024;
  std::vector<unsigned long> FFailed;  // serials of failed answer requests, for MULTIPLE
  static constexpr size_t MaxFailed = 4096;
  static constexpr long MaxPairs = 4096;

  Atom Clipboard = None, Targets = None, Timestamp = None, Multiple = None, AtomPair = None,
       Utf8String = None, TextTarget = None, Manager = None, SaveTargets = None,
       TimeProperty = None, SaveProperty = None;

  ~TImpl() {
    if (OwnerWindow) {
      SetXErrorWatcher(nullptr);
      TEventLoop::Instance().UnregisterWindow(OwnerWindow.Get());
    }
  }

  Display* Dpy() const { return TXDisplay::Instance().Dpy(); }

  void EnsureWindow() {
    if (OwnerWindow) return;
    TXDisplay& x = TXDisplay::Instance();
    Clipboard = x.InternAtom("CLIPBOARD");
    Targets = x.InternAtom("TARGETS");
    Timestamp = x.InternAtom("TIMESTAMP");
    Multiple = x.InternAtom("MULTIPLE");
    AtomPair = x.InternAtom("ATOM_PAIR");
    Utf8String = x.InternAtom("UTF8_STRING");
    TextTarget = x.InternAtom("TEXT");
    Manager = x.InternAtom("CLIPBOARD_MANAGER");
    SaveTargets = x.InternAtom("SAVE_TARGETS");
    TimeProperty = x.InternAtom("VIZOR_TIMESTAMP");
    SaveProperty = x.InternAtom("VIZOR_SAVE_TARGETS");
    // Never mapped: it only owns the selection and receives what comes with that.
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    OwnerWindow.Reset(XCreateWindow(x.Dpy(), x.Root(), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent,
                               CWEventMask, &attributes));
    TEventLoop::Instance().RegisterWindow(OwnerWindow.Get(), this);
    SetXErrorWatcher([this](const XErrorEvent& error) { return OnError(error); });
  }

  // The server's current time: a selection claimed with CurrentTime could not be told from a
  // later claim that raced it. Appending nothing to a property of our own window gives a
  // PropertyNotify stamped with the time; the server answers at once, no other client is
  // waited for.
  Time ServerTime() {
    static const unsigned char nothing = 0;
    XChangeProperty(Dpy(), OwnerWindow.Get(), TimeProperty, XA_STRING, 8, PropModeAppend, &nothing, 0);
    XEvent event;
    XIfEvent(Dpy(), &event, &TImpl::IsTimeStamp, reinterpret_cast<XPointer>(this));
    return event.xproperty.time;
  }
  static Bool IsTimeStamp(Display*, XEvent* event, XPointer self) {
    const TImpl* impl = reinterpret_cast<const TImpl*>(self);
    return event->type == PropertyNotify && event->xproperty.window == impl->OwnerWindow.Get() &&
           event->xproperty.atom == impl->TimeProperty;
  }

  bool SetText(const std::string& utf8, Time timestamp) {
    EnsureWindow();
    const Time time = timestamp != CurrentTime ? timestamp : ServerTime();
    XSetSelectionOwner(Dpy(), Clipboard, OwnerWindow.Get(), time);
    // The server ignores a claim older than the latest one; only it can say who owns now.
    if (XGetSelectionOwner(Dpy(), Clipboard) != OwnerWindow.Get()) {
      Drop();
      return false;
    }
    // Still ours after a claim older than our own last one, which the server ignored.
    if (!Owned || !Earlier(time, OwnedSince)) OwnedSince = time;
    Owned = true;
    Text = utf8;
    return true;
  }

  void Drop() {
    Owned = false;
    Text.clear();
  }

  void HandleXEvent(XEvent& event) override {
    switch (event.type) {
      case SelectionRequest:
        Answer(event.xselectionrequest);
        break;
      case SelectionClear:
        // A clear that crossed a claim of ours made after it is stale: the server knows.
        if (event.xselectionclear.selection == Clipboard &&
            XGetSelectionOwner(Dpy(), Clipboard) != OwnerWindow.Get()) {
          Drop();
        }
        break;
      default:
        break;
    }
  }

  // Writes what a requestor asked for and tells it so, without waiting for it to read, nor for
  // the server: a slow, vanished or flooding requestor costs the loop what the answer costs and
  // no more. No INCR transfer: our texts are tens of bytes, and a property goes in one request
  // whenever it fits the server's request size (at least 16 KiB by the protocol); a text beyond
  // that is refused rather than sent in parts.
  void Answer(const XSelectionRequestEvent& request) {
    Display* display = Dpy();
    ForgetSettled();
    auto gone = FGone.find(request.requestor);
    if (gone != FGone.end()) {
      // Asked before its window went (an answer to it failed since): nobody is left to answer,
      // and a window made later with the same id must not get the answer.
      if (request.serial < gone->second) return;
      FGone.erase(gone);
    }
    // The requests of this answer, so that their errors find it when they come.
    FInFlight.push_back(TInFlight{NextRequest(display), ~0ul, request.requestor});
    XSelectionEvent notify{};
    notify.type = SelectionNotify;
    notify.display = display;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.time = request.time;
    notify.property = None;
    // A request older than our claim asked the previous owner, not us.
    const bool stale = request.time != CurrentTime && Earlier(request.time, OwnedSince);
    if (Owned && request.selection == Clipboard && !stale) {
      if (request.target == Multiple) {
        if (request.property != None && ConvertMultiple(request.requestor, request.property)) {
          notify.property = request.property;
        }
      } else {
        // Requestors from before ICCCM name no property: the target's name serves.
        const Atom property = request.property != None ? request.property : request.target;
        if (Convert(request.requestor, request.target, property)) notify.property = property;
      }
    }
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&notify));
    FInFlight.back().Last = NextRequest(display) - 1;
  }

  // An answer's requests that the server has carried out without an error have nothing more
  // to say: it tells of every error before anything it sends after.
  void ForgetSettled() {
    const unsigned long done = LastKnownRequestProcessed(Dpy());
    while (!FInFlight.empty() && FInFlight.front().Last < done) FInFlight.pop_front();
  }

  // The error handler's word on a request of ours that failed; true when it was an answer's.
  bool OnError(const XErrorEvent& error) {
    auto answer = std::find_if(FInFlight.begin(), FInFlight.end(), [&](const TInFlight& a) {
      return a.First <= error.serial && error.serial <= a.Last;
    });
    if (answer == FInFlight.end()) return false;
    // The requestor went away, as any client may: its requests still queued are not answered.
    if (error.error_code == BadWindow) {
      if (FGone.size() >= MaxGone) FGone.clear();  // bounded; what it forgets costs a failed answer
      FGone[answer->Requestor] = error.serial;
    }
    if (FFailed.size() < MaxFailed) FFailed.push_back(error.serial);
    return true;
  }

  // One target into a property of the requestor's window; false: refused.
  bool Convert(Window requestor, Atom target, Atom property) {
    Display* display = Dpy();
    std::string latin1;
    const bool latin1Ok = ToLatin1(Text, latin1);
    if (target == Targets) {
      std::vector<long> targets{static_cast<long>(Targets), static_cast<long>(Timestamp),
                                static_cast<long>(Multiple), static_cast<long>(Utf8String),
                                static_cast<long>(TextTarget)};
      if (latin1Ok) targets.push_back(XA_STRING);
      XChangeProperty(display, requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(targets.data()),
                      static_cast<int>(targets.size()));
      return true;
    }
    if (target == Timestamp) {
      const long time = static_cast<long>(OwnedSince);
      XChangeProperty(display, requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&time), 1);
      return true;
    }
    // TEXT leaves the encoding to us: STRING where it can carry the text, as the oldest
    // clients expect, UTF8_STRING otherwise.
    const bool asString = target == XA_STRING || (target == TextTarget && latin1Ok);
    const bool asUtf8 = target == Utf8String || (target == TextTarget && !latin1Ok);
    if ((!asString && !asUtf8) || (asString && !latin1Ok)) return false;
    const std::string& bytes = asString ? latin1 : Text;
    const long maxBytes = XMaxRequestSize(display) * 4 - 24;  // less ChangeProperty's header
    if (static_cast<long>(bytes.size()) > maxBytes) return false;
    XChangeProperty(display, requestor, property, asString ? XA_STRING : Utf8String, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<int>(bytes.size()));
    return true;
  }

  // MULTIPLE: the property lists (target, property) pairs; each is converted on its own, a
  // refused one gets None in place of its property, and the list goes back. Reading the list is
  // a round trip anyway; one more tells which properties could not be written (a property atom
  // that does not exist, say), and those get None too.
  bool ConvertMultiple(Window requestor, Atom property) {
    Display* display = Dpy();
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, requestor, property, 0, MaxPairs * 2, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) != Success) {
      return false;
    }
    std::vector<long> pairs;
    // A longer list is refused whole: every pair must be answered, and no program asks for
    // thousands of targets of a colour.
    if (data != nullptr && format == 32 && (type == AtomPair || type == XA_ATOM) && after == 0) {
      // Xlib hands 32-bit items over as longs.
      const long* items = reinterpret_cast<const long*>(data);
      pairs.assign(items, items + (count - count % 2));
    }
    if (data != nullptr) XFree(data);
    if (pairs.empty()) return false;
    // The serials of each pair's writing: none for a pair not converted.
    std::vector<std::pair<unsigned long, unsigned long>> written(pairs.size() / 2, {1, 0});
    for (size_t i = 0; i < pairs.size(); i += 2) {
      const Atom target = static_cast<Atom>(pairs[i]);
      const Atom into = static_cast<Atom>(pairs[i + 1]);
      const unsigned long first = NextRequest(display);
      if (target == Multiple || into == None || !Convert(requestor, target, into)) {
        pairs[i + 1] = None;
      } else {
        written[i / 2] = {first, NextRequest(display) - 1};
      }
    }
    FFailed.clear();
    XSync(display, False);  // the errors of the writing come in, through OnError
    for (const unsigned long serial : FFailed) {
      for (size_t pair = 0; pair < written.size(); ++pair) {
        if (written[pair].first <= serial && serial <= written[pair].second) pairs[pair * 2 + 1] = None;
      }
    }
    XChangeProperty(display, requestor, property, AtomPair, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
    return true;
  }

  static Bool IsOurs(Display*, XEvent* event, XPointer self) {
    return event->xany.window == reinterpret_cast<const TImpl*>(self)->OwnerWindow.Get();
  }

  // The one wait of its kind, at the program's end: the manager reads the text from us
  // (TARGETS, then the targets through MULTIPLE) before it says it has it, so our requests
  // must be answered meanwhile. Only our window's events are taken; the rest stay queued.
  bool HandOver(std::chrono::milliseconds timeout) {
    if (!Owned || !OwnerWindow) return false;
    Display* display = Dpy();
    if (XGetSelectionOwner(display, Manager) == None) return false;
    // The property names what to save; absent, the manager saves every target we offer. It
    // puts its reply there, so one from an earlier hand-over must not be read as a list.
    XDeleteProperty(display, OwnerWindow.Get(), SaveProperty);
    XConvertSelection(display, Manager, SaveTargets, SaveProperty, OwnerWindow.Get(), ServerTime());
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      XEvent event;
      while (XCheckIfEvent(display, &event, &TImpl::IsOurs, reinterpret_cast<XPointer>(this))) {
        if (event.type == SelectionNotify && event.xselection.selection == Manager) {
          return event.xselection.property != None;
        }
        HandleXEvent(event);
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left.count()));
    }
  }
};

TClipboard& TClipboard::Instance() {
  static TClipboard clipboard;
  return clipboard;
}

TClipboard::TClipboard() : FImpl(std::make_unique<TImpl>()) {
  // The loop is made first so that it outlives us: our window leaves it in our destructor.
  TEventLoop::Instance();
  GClipboard = this;
}

TClipboard::~TClipboard() { GClipboard = nullptr; }

bool TClipboard::SetText(const std::string& utf8, uint32_t timestamp) {
  return FImpl->SetText(utf8, timestamp);
}

bool TClipboard::Owns() const { return FImpl->Owned; }

const std::string& TClipboard::Text() const { return FImpl->Text; }

bool TClipboard::HandOver(std::chrono::milliseconds timeout) {
  if (GClipboard == nullptr || !TXDisplay::IsOpen()) return false;
  return GClipboard->FImpl->HandOver(timeout);
}
