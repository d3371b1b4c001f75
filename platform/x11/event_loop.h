#pragma once
// The program's one loop: X events, timer deadlines and the other sources' descriptors, in one
// poll; no signals, no sleeping. Every callback runs on the loop's thread: GDBus and PipeWire
// keep I/O threads of their own, but no thread of ours is started. Xlib's queue is drained
// before every poll, because round trips inside a handler pull events into it; a wait on the
// socket alone would miss them.
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/types.h"
#include "platform/x11/key_event.h"

class Exception;
// Xlib's event, opaque here: only platform/x11 (and tests) hand events in and out.
union _XEvent;
using TXEventRef = union _XEvent&;

class IXEventTarget {
 public:
  virtual void HandleXEvent(TXEventRef event) = 0;
  // A key press or release of the window, as the key filters saw it (in place of its X event).
  virtual void HandleKey(const TKeyEvent&) {}

 protected:
  ~IXEventTarget() = default;
};

// Something else to wait on in the same poll as the X connection (GLib's main context, for the
// accessibility bridge), so that what arrives there is handled at once. Each round: Prepare
// before the wait, Dispatch after it, whether or not the wait took place.
class IPollSource {
 public:
  // Adds the descriptors to watch and may shorten the wait (milliseconds; -1 for no limit).
  virtual void Prepare(std::vector<pollfd>& fds, int& timeoutMs) = 0;
  // The same descriptors with their results; handles what is ready.
  virtual void Dispatch(std::span<const pollfd> fds) = 0;

 protected:
  ~IPollSource() = default;
};

class TEventLoop {
 public:
  using TClock = std::chrono::steady_clock;
  using TTimerId = uint64_t;
  using TExceptionHandler = std::function<void(Exception&)>;
  using TObserver = std::function<void(const union _XEvent&)>;
  using TFilter = std::function<bool(TXEventRef)>;
  using TKeyFilter = std::function<bool(const TKeyEvent&)>;

  static TEventLoop& Instance();

  // Events whose window (xany.window) is this one go to the target.
  void RegisterWindow(TWindowId window, IXEventTarget* target);
  void UnregisterWindow(TWindowId window);
  // Observers see every event of a window before its target does (clip tracking, tests).
  uint64_t AddObserver(TWindowId window, TObserver observer);
  void RemoveObserver(uint64_t id);
  // Filters see every event first, before the modal check, the observers and the target; one
  // that returns true takes the event, and no later filter sees it.
  uint64_t AddFilter(TFilter filter);
  // Key presses and releases of every window, read once into a TKeyEvent: key filters see it
  // after the filters and before the modal check, the observers and the target, which gets the
  // same TKeyEvent (HandleKey). One that returns true takes the key (a screen reader's own).
  uint64_t AddKeyFilter(TKeyFilter filter);
  // Removes a filter or a key filter.
  void RemoveFilter(uint64_t id);
  void AddPollSource(IPollSource* source);
  void RemovePollSource(IPollSource* source);

  // A timer fires every interval; a late one fires once, missed ticks are not made up.
  TTimerId AddTimer(uint32_t intervalMs, std::function<void()> onTimer);
  void RemoveTimer(TTimerId id);
  // A paused timer neither fires nor shortens the wait. Resumed, it fires at once when a whole
  // interval has passed since it last fired, otherwise when one has: never more often than
  // every interval, however it is paused and resumed.
  void PauseTimer(TTimerId id);
  void ResumeTimer(TTimerId id);

  // Drawing that may wait for the loop's next round: it runs right after the next wait, before
  // that round's events and timers, so its requests leave in one write with theirs. A status
  // panel's new text then goes out with the next tick's first request instead of waking the X
  // server once more. Where the round ends with requests still to be sent (a tick whose picture
  // is put whole), it runs at once and leaves with those. When nothing is due within
  // MaxDeferralMs, it runs before the wait.
  static constexpr int MaxDeferralMs = 16;
  using TDeferredId = uint64_t;
  TDeferredId Defer(std::function<void()> work);
  void CancelDeferred(TDeferredId id);

  // Sends the requests made so far now rather than at the next round's wait: before something
  // that may take a while, so that the server carries them out meanwhile.
  void Flush();

  // Every handler runs guarded: an Exception that escapes goes here and the loop goes on.
  void SetExceptionHandler(TExceptionHandler handler) { FExceptionHandler = std::move(handler); }

  // While a modal window is set, input (pointer, keys, crossing) reaches only that window (the
  // message box has no child windows); everything else (expose, timers, configure) still flows.
  void PushModal(TWindowId window);
  void PopModal();

  // Waits for and dispatches what is due: queued X events, then expired timers.
  void ProcessOnce();
  // Dispatches until done() is true; checked after each round.
  void RunUntil(const std::function<bool()>& done);
  // Dispatches only what is already there, without waiting; deferred drawing first.
  void ProcessPending();
  // Counts the rounds (ProcessOnce, ProcessPending): what was read from the server in this one
  // is as new as anything the same handler could read again.
  uint64_t Round() const { return FRound; }

 private:
  TEventLoop() = default;
  struct TTimer {
    uint32_t Interval;
    TClock::time_point Deadline;
    std::function<void()> OnTimer;
    bool Paused = false;
  };
  void DispatchXEvent(TXEventRef event);
  // True when a key filter took the key.
  bool FilterKey(const TKeyEvent& key);
  void FireTimers();
  void RunDeferred();
  std::optional<TClock::time_point> EarliestDeadline() const;  // of the running timers
  int PollTimeoutMs() const;
  void Guarded(const std::function<void()>& call);
  bool InputBlocked(const union _XEvent& event);

  std::unordered_map<TWindowId, IXEventTarget*> FTargets;
  std::unordered_multimap<TWindowId, std::pair<uint64_t, TObserver>> FObservers;
  std::map<TTimerId, TTimer> FTimers;
  std::vector<std::pair<uint64_t, TFilter>> FFilters;
  std::vector<std::pair<uint64_t, TKeyFilter>> FKeyFilters;
  std::vector<IPollSource*> FSources;
  std::map<TDeferredId, std::function<void()>> FDeferred;  // in the order deferred
  std::vector<TWindowId> FModal;
  TExceptionHandler FExceptionHandler;
  TTimerId FNextTimerId = 1;
  uint64_t FNextObserverId = 1;
  TDeferredId FNextDeferredId = 1;
  uint64_t FRound = 0;
};
