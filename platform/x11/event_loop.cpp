#include "platform/x11/event_loop.h"

#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <poll.h>

#include <algorithm>
#include <optional>

#include "platform/base/exception.h"
#include "platform/x11/display.h"
#include "platform/x11/key_text.h"

namespace {

// A key's state passes on as the server sent it, so the modifier bits must be X's own.
static_assert(kmShift == ShiftMask && kmLock == LockMask && kmControl == ControlMask && kmAlt == Mod1Mask &&
              kmSuper == Mod4Mask);

std::string Latin1ToUtf8(const std::string& latin1) {
  std::string utf8;
  for (const char c : latin1) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      utf8 += static_cast<char>(byte);
    } else {
      utf8 += static_cast<char>(0xC0 | (byte >> 6));
      utf8 += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return utf8;
}

// The keysym as the keyboard's state makes it (Shift, NumLock): '+' is Shift+'=' on many.
TKeyEvent ToKeyEvent(const XKeyEvent& key) {
  const TKeyText typed = LookupKeyText(key.keycode, key.state);
  TKeyEvent e;
  e.Press = key.type == KeyPress;
  e.Window = key.window;
  e.KeySym = static_cast<uint32_t>(typed.KeySym);  // keysyms have 29 bits
  e.Modifiers = key.state;
  e.Keycode = key.keycode;
  e.Text = Latin1ToUtf8(typed.Latin1);
  e.Time = static_cast<uint32_t>(key.time);
  return e;
}

}  // namespace

TEventLoop& TEventLoop::Instance() {
  static TEventLoop loop;
  return loop;
}

void TEventLoop::RegisterWindow(TWindowId window, IXEventTarget* target) { FTargets[window] = target; }

void TEventLoop::UnregisterWindow(TWindowId window) { FTargets.erase(window); }

uint64_t TEventLoop::AddObserver(TWindowId window, TObserver observer) {
  const uint64_t id = FNextObserverId++;
  FObservers.emplace(window, std::make_pair(id, std::move(observer)));
  return id;
}

void TEventLoop::RemoveObserver(uint64_t id) {
  for (auto it = FObservers.begin(); it != FObservers.end(); ++it) {
    if (it->second.first == id) {
      FObservers.erase(it);
      return;
    }
  }
}

uint64_t TEventLoop::AddFilter(TFilter filter) {
  const uint64_t id = FNextObserverId++;
  FFilters.emplace_back(id, std::move(filter));
  return id;
}

uint64_t TEventLoop::AddKeyFilter(TKeyFilter filter) {
  const uint64_t id = FNextObserverId++;
  FKeyFilters.emplace_back(id, std::move(filter));
  return id;
}

void TEventLoop::RemoveFilter(uint64_t id) {
  std::erase_if(FFilters, [id](const auto& entry) { return entry.first == id; });
  std::erase_if(FKeyFilters, [id](const auto& entry) { return entry.first == id; });
}

void TEventLoop::AddPollSource(IPollSource* source) { FSources.push_back(source); }

void TEventLoop::RemovePollSource(IPollSource* source) { std::erase(FSources, source); }

TEventLoop::TTimerId TEventLoop::AddTimer(uint32_t intervalMs, std::function<void()> onTimer) {
  const TTimerId id = FNextTimerId++;
  const uint32_t interval = intervalMs == 0 ? 1 : intervalMs;
  FTimers.emplace(id, TTimer{interval, TClock::now() + std::chrono::milliseconds(interval),
                             std::move(onTimer)});
  return id;
}

void TEventLoop::RemoveTimer(TTimerId id) { FTimers.erase(id); }

void TEventLoop::PauseTimer(TTimerId id) {
  auto it = FTimers.find(id);
  if (it != FTimers.end()) it->second.Paused = true;
}

// The deadline kept while paused is the last firing plus the interval.
void TEventLoop::ResumeTimer(TTimerId id) {
  auto it = FTimers.find(id);
  if (it == FTimers.end() || !it->second.Paused) return;
  it->second.Paused = false;
  const auto now = TClock::now();
  if (it->second.Deadline < now) it->second.Deadline = now;
}

void TEventLoop::PushModal(TWindowId window) { FModal.push_back(window); }

void TEventLoop::PopModal() {
  if (!FModal.empty()) FModal.pop_back();
}

void TEventLoop::Flush() { XFlush(TXDisplay::Instance().Dpy()); }

void TEventLoop::Guarded(const std::function<void()>& call) {
  try {
    call();
  } catch (Exception& e) {
    if (FExceptionHandler) {
      FExceptionHandler(e);
    }
  }
}

bool TEventLoop::InputBlocked(const XEvent& event) {
  if (FModal.empty()) return false;
  switch (event.type) {
    case ButtonPress:
    case ButtonRelease:
    case MotionNotify:
    case KeyPress:
    case KeyRelease:
    case EnterNotify:
    case LeaveNotify:
      break;
    default:
      return false;
  }
  // The modal window (a message box, which has no child windows) takes input; nothing else of
  // ours does. No round trip per event.
  return event.xany.window != FModal.back();
}

bool TEventLoop::FilterKey(const TKeyEvent& key) {
  bool taken = false;
  const auto filters = FKeyFilters;  // a filter may remove itself
  for (const auto& [id, filter] : filters) Guarded([&] { taken = taken || filter(key); });
  return taken;
}

void TEventLoop::DispatchXEvent(XEvent& event) {
  const TWindowId window = event.xany.window;
  TXDisplay::Instance().TrackScreenSize(event);
  if (!FFilters.empty()) {
    bool taken = false;
    const auto filters = FFilters;  // a filter may remove itself
    for (const auto& [id, filter] : filters) Guarded([&] { taken = taken || filter(event); });
    if (taken) return;
  }
  // A key is read here once; whoever it goes on to is handed this reading.
  std::optional<TKeyEvent> key;
  if (event.type == KeyPress || event.type == KeyRelease) {
    key = ToKeyEvent(event.xkey);
    if (FilterKey(*key)) return;
  }
  if (InputBlocked(event)) return;
  auto range = FObservers.equal_range(window);
  if (range.first != range.second) {
    // Copy: an observer may remove itself.
    std::vector<TObserver> observers;
    for (auto it = range.first; it != range.second; ++it) observers.push_back(it->second.second);
    for (auto& observer : observers) Guarded([&] { observer(event); });
  }
  auto target = FTargets.find(window);
  if (target != FTargets.end()) {
    IXEventTarget* receiver = target->second;
    if (key) Guarded([&] { receiver->HandleKey(*key); });
    else Guarded([&] { receiver->HandleXEvent(event); });
  }
}

void TEventLoop::FireTimers() {
  const auto now = TClock::now();
  std::vector<TTimerId> due;
  for (auto& [id, timer] : FTimers) {
    if (!timer.Paused && timer.Deadline <= now) due.push_back(id);
  }
  for (TTimerId id : due) {
    auto it = FTimers.find(id);
    if (it == FTimers.end() || it->second.Paused) continue;  // removed or paused by an earlier handler
    TTimer& timer = it->second;
    const auto interval = std::chrono::milliseconds(timer.Interval);
    // Steady cadence from the last deadline; after a late tick, start afresh from now.
    timer.Deadline += interval;
    if (timer.Deadline <= now) timer.Deadline = now + interval;
    auto onTimer = timer.OnTimer;  // the handler may remove its own timer
    Guarded(onTimer);
  }
}

std::optional<TEventLoop::TClock::time_point> TEventLoop::EarliestDeadline() const {
  std::optional<TClock::time_point> earliest;
  for (const auto& [id, timer] : FTimers) {
    if (!timer.Paused && (!earliest || timer.Deadline < *earliest)) earliest = timer.Deadline;
  }
  return earliest;
}

int TEventLoop::PollTimeoutMs() const {
  const std::optional<TClock::time_point> earliest = EarliestDeadline();
  if (!earliest) return -1;
  const auto now = TClock::now();
  if (*earliest <= now) return 0;
  // Round up so we never wake just before the deadline and spin.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*earliest - now);
  return static_cast<int>(wait.count());
}

TEventLoop::TDeferredId TEventLoop::Defer(std::function<void()> work) {
  const TDeferredId id = FNextDeferredId++;
  FDeferred.emplace(id, std::move(work));
  return id;
}

void TEventLoop::CancelDeferred(TDeferredId id) { FDeferred.erase(id); }

void TEventLoop::RunDeferred() {
  // Work deferred while this runs waits for the next round; work may cancel later work.
  const TDeferredId last = FNextDeferredId - 1;
  while (!FDeferred.empty() && FDeferred.begin()->first <= last) {
    auto node = FDeferred.extract(FDeferred.begin());
    Guarded(node.mapped());
  }
}

void TEventLoop::ProcessPending() {
  ++FRound;
  RunDeferred();
  Display* display = TXDisplay::Instance().Dpy();
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    DispatchXEvent(event);
  }
  FireTimers();
}

void TEventLoop::ProcessOnce() {
  ++FRound;
  Display* display = TXDisplay::Instance().Dpy();
  std::vector<pollfd> fds{pollfd{ConnectionNumber(display), POLLIN, 0}};
  int timeoutMs = PollTimeoutMs();
  // Each source's descriptors follow the connection's, in the order of the sources.
  const std::vector<IPollSource*> sources = FSources;
  std::vector<size_t> firsts;
  for (IPollSource* source : sources) {
    firsts.push_back(fds.size());
    source->Prepare(fds, timeoutMs);
  }
  if (!FDeferred.empty() && (timeoutMs < 0 || timeoutMs > MaxDeferralMs)) {
    // Nothing due soon to go out with: draw now, and let this round end without waiting.
    RunDeferred();
    timeoutMs = 0;
  }
  // XPending sends what is buffered before it looks for events: no XFlush of our own, which
  // would read the socket twice more.
  int count = XPending(display);
  if (count == 0) {
    const int ready = poll(fds.data(), fds.size(), timeoutMs);
    if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR)) != 0) {
      // Let Xlib notice the broken connection; its I/O error handler ends the program.
      XNoOp(display);
      XSync(display, False);
    }
    // Only a connection with something to read is read: after a timer's timeout (100 times a
    // second) there is nothing, and the read would be a system call for nothing.
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) count = XEventsQueued(display, QueuedAfterReading);
  } else if (fds.size() > 1) {
    // Events are queued already: no wait, but the sources still learn what is ready.
    poll(fds.data() + 1, fds.size() - 1, 0);
  }
  RunDeferred();
  // Dispatch the events that are here now; new ones arriving meanwhile wait for the next round,
  // so a flood of events cannot starve the timers. A handler may take events off the queue
  // itself (motion compression does): the count is then too high, and XNextEvent would wait
  // for an event that may never come.
  // Nor can a flood of cheap events: once a timer is due, the rest wait for the next round,
  // which does not wait on the connection since they are queued.
  const std::optional<TClock::time_point> due = EarliestDeadline();
  for (int dispatched = 1; count-- > 0 && XEventsQueued(display, QueuedAlready) > 0; ++dispatched) {
    XEvent event;
    XNextEvent(display, &event);
    DispatchXEvent(event);
    if (dispatched % 64 == 0 && due && TClock::now() >= *due) break;
  }
  FireTimers();
  for (size_t i = 0; i < sources.size(); ++i) {
    IPollSource* source = sources[i];
    if (std::find(FSources.begin(), FSources.end(), source) == FSources.end()) continue;  // removed meanwhile
    const size_t end = i + 1 < sources.size() ? firsts[i + 1] : fds.size();
    Guarded([&] { source->Dispatch(std::span<const pollfd>(fds.data() + firsts[i], end - firsts[i])); });
  }
  // Requests still in Xlib's buffer go out at the wait: what this round deferred goes with them
  // rather than in a write of its own at the next round.
  if (!FDeferred.empty() && display->bufptr != display->buffer) RunDeferred();
}

void TEventLoop::RunUntil(const std::function<bool()>& done) {
  while (!done()) ProcessOnce();
}
