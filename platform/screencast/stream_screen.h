#pragma once
// The ScreenCast stream as the screen source, for Wayland desktops (where Vizor runs on
// XWayland): the picture and the pointer come from the compositor, every shared monitor
// together making up one screen from (0, 0). A thin source over its parts: the share session,
// the monitors' layout and the change watch.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/screen_source.h"
#include "platform/screencast/change_watch.h"
#include "platform/screencast/monitor_layout.h"
#include "platform/screencast/share_session.h"

class TStreamReader;

// What the stream brought and what Vizor made of it, for the benchmark.
struct TStreamStats {
  double Seconds = 0;            // since the screen was first shared
  uint64_t Buffers = 0;          // every buffer of every stream
  uint64_t FrameBuffers = 0;     // those with a new picture
  uint64_t CursorBuffers = 0;    // those with the pointer only
  uint64_t PointerMoves = 0;     // those that moved the pointer
  uint64_t Uploads = 0;          // areas sent to the X server: the pictures Vizor showed
  uint64_t Prepares = 0;         // copies asked for (ticks)
};

class TStreamScreen final : public IScreenSource {
 public:
  // Asks the desktop to share its monitors and waits for the answer (and briefly for the first
  // pictures); throws Exception naming what is missing or refused.
  TStreamScreen();
  ~TStreamScreen() override;
  TStreamScreen(const TStreamScreen&) = delete;
  TStreamScreen& operator=(const TStreamScreen&) = delete;

  int32_t Width() const override { return FLayout.Width(); }
  int32_t Height() const override { return FLayout.Height(); }
  // The newest position any stream shows the pointer at; when none shows it now, the last one
  // known; false before any is known.
  bool CursorPos(POINT& point) override;
  TPixelGrid GridAt(const POINT& point, POINT& inGrid) override;
  std::unique_ptr<IScreenReader> OpenReader() override;
  // The compositor's pointer: an X client of XWayland cannot move it.
  bool MovePointerBy(int32_t, int32_t) override { return false; }
  void MarkBaseline() override { FWatch.Mark(Moment()); }
  bool WatchChanges(const TRect& area, std::function<void()> changed) override {
    return FWatch.Watch(area, Moment(), std::move(changed));
  }
  void StopWatching() override { FWatch.Stop(); }
  // Every new picture and pointer move comes as a buffer, watched or not.
  bool ReportsEveryChange() const override { return true; }

  // Its ends, and asking again, are for the application to handle.
  TShareSession& Session() { return *FSession; }
  TStreamStats Stats() const;

 private:
  friend class TStreamReader;
  void Updated();
  TStreamMoment Moment() const;
  void ComposeVisible(const TRect& area, std::vector<uint32_t>& pixels) const;

  std::unique_ptr<TShareSession> FSession;
  TMonitorLayout FLayout;
  TChangeWatch FWatch;
  std::vector<TStreamReader*> FReaders;
  TPixelGrid FGrid;  // the last view's
  POINT FCursor{0, 0};
  bool FCursorKnown = false;
  // Statistics.
  int64_t FStartNs = 0;
  uint64_t FUploads = 0;
  uint64_t FPrepares = 0;
};

// Installs the stream as the screen source when the X server is XWayland (asking the desktop
// to share the screen, waiting for its answer) and returns it; nullptr, leaving the X root,
// otherwise. Call once at start-up, before the first window. Throws Exception when the screen
// cannot be shared.
TStreamScreen* InstallScreenSourceForServer();
