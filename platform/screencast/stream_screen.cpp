#include "platform/screencast/stream_screen.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/x11/image_source.h"
#include "platform/x11/xwayland.h"

namespace {

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool StatsWanted() {
  const char* value = std::getenv("VIZOR_STATS");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

const TStreamScreen* GStatsScreen = nullptr;  // the screen whose figures are due at exit

void PrintStats(const TStreamScreen& screen) {
  const TStreamStats s = screen.Stats();
  const double seconds = s.Seconds > 0 ? s.Seconds : 1;
  std::fprintf(stderr,
               "Vizor: stream over %.1f s: %.1f buffers/s (%.1f with a picture, %.1f pointer only; "
               "%.1f moved the pointer), %.1f pictures shown/s, %.1f copies/s\n",
               s.Seconds, double(s.Buffers) / seconds, double(s.FrameBuffers) / seconds,
               double(s.CursorBuffers) / seconds, double(s.PointerMoves) / seconds, double(s.Uploads) / seconds,
               double(s.Prepares) / seconds);
  std::fflush(stderr);
}

void PrintStatsAtExit() {
  if (GStatsScreen != nullptr) PrintStats(*GStatsScreen);
  GStatsScreen = nullptr;
}

}  // namespace

// Areas of at least this many bytes go to the X server through shared memory. The segment may
// be filled again only once the server has read it, which a tick here learns from no reply (the
// pointer comes from the stream): a round trip, a wake-up of its own at every picture. Below
// this, sending the pixels costs less than that.
constexpr int64_t SharedMemoryFrom = 256 * 1024;

// One GetDC(NULL): the area asked for goes to the X server only when it, or a picture in it,
// changed since the last time.
class TStreamReader final : public IScreenReader {
 public:
  explicit TStreamReader(TStreamScreen& screen) : FScreen(&screen) {}
  ~TStreamReader() override {
    if (FScreen != nullptr) std::erase(FScreen->FReaders, this);
  }
  void Detach() { FScreen = nullptr; }

  TCopySource& Prepare(const TRect& area, const TPixelGrid& grid) override {
    const TRect screen = FScreen != nullptr ? TRect{0, 0, grid.Width, grid.Height} : TRect{};
    const TRect visible = IntersectRect(area, screen);
    if (FScreen != nullptr) ++FScreen->FPrepares;
    if (visible.IsEmpty()) {
      // Nothing of the screen: placed so that the whole area falls outside the picture.
      if (!FImage) FImage = TImageSource::Create(1, 1);
      FImage->SetOrigin(POINT{area.Right, area.Bottom});
      return *FImage;
    }
    TStreamMoment now = FScreen->Moment();
    if (!Current(visible, grid, now)) {
      if (!FImage || FImage->Width() != visible.Width() || FImage->Height() != visible.Height()) {
        FImage = TImageSource::Create(visible.Width(), visible.Height(),
                                      int64_t{visible.Width()} * visible.Height() * 4 >= SharedMemoryFrom);
      }
      int32_t stride = 0;
      uint32_t* pixels = FImage->Buffer(stride);
      ComposeArea(visible, FScreen->FLayout.Frames(FScreen->Session()), pixels, stride, grid);
      FImage->Put(pixels, stride, visible.Width(), visible.Height());
      FUploaded = visible;
      FGrid = grid;
      FShown = std::move(now);
      ++FScreen->FUploads;
    }
    FImage->SetOrigin(POINT{visible.Left, visible.Top});
    return *FImage;
  }

  // The pixels of visible (in grid), packed, when the last upload was of them and no picture in
  // them has come since; nullptr otherwise.
  const uint32_t* Shown(const TRect& visible, const TPixelGrid& grid, const TStreamMoment& now) const {
    return FImage && Current(visible, grid, now) ? FImage->ShownPixels() : nullptr;
  }

 private:
  bool Current(const TRect& visible, const TPixelGrid& grid, const TStreamMoment& now) const {
    return visible == FUploaded && grid == FGrid && now.Generation == FShown.Generation &&
           now.Serials.size() == FShown.Serials.size() && !NewPictureWithin(grid.ToScreen(visible), FShown, now);
  }

  TStreamScreen* FScreen;
  std::unique_ptr<TImageSource> FImage;
  TRect FUploaded;
  TPixelGrid FGrid;
  TStreamMoment FShown;  // the pictures when uploaded
};

// ---------------------------------------------------------------------------------------------

TStreamScreen::TStreamScreen()
    : FSession(std::make_unique<TShareSession>()),
      FWatch([this](const TRect& area, std::vector<uint32_t>& pixels) { ComposeVisible(area, pixels); }) {
  FLayout.Update(*FSession);
  FSession->SetOnUpdate([this] { Updated(); });
  FStartNs = NowNs();
}

TStreamScreen::~TStreamScreen() {
  if (GStatsScreen == this) PrintStatsAtExit();
  for (TStreamReader* reader : FReaders) reader->Detach();
}

void TStreamScreen::Updated() {
  const bool resized = FLayout.Update(*FSession);
  FWatch.Update(Moment(), resized);
}

TStreamMoment TStreamScreen::Moment() const {
  TStreamMoment moment;
  moment.Generation = FSession->Generation();
  for (const TSharedMonitor& monitor : FSession->Monitors()) {
    moment.Serials.push_back(monitor.Stream ? monitor.Stream->FrameSerial() : 0);
  }
  moment.Bounds = FLayout.Bounds();
  TPointerSighting seen;
  moment.PointerKnown = FLayout.StreamPointer(*FSession, seen);
  if (moment.PointerKnown) {
    moment.Pointer = StreamToScreen(seen.Bounds, seen.StreamWidth, seen.StreamHeight, seen.X, seen.Y);
    moment.PointerMonitor = seen.Monitor;
    moment.StreamPointer = POINT{seen.X, seen.Y};
  }
  return moment;
}

TPixelGrid TStreamScreen::GridAt(const POINT& point, POINT& inGrid) {
  FGrid = FLayout.GridAt(*FSession, point);
  inGrid = POINT{FGrid.X.ToGrid(point.x), FGrid.Y.ToGrid(point.y)};
  // The pointer lies within one screen pixel of several of the monitor's: the one it is on.
  TPointerSighting seen;
  if (!FGrid.OneToOne() && FLayout.StreamPointer(*FSession, seen) && seen.Bounds.Contains(point.x, point.y)) {
    const POINT onScreen = StreamToScreen(seen.Bounds, seen.StreamWidth, seen.StreamHeight, seen.X, seen.Y);
    if (onScreen.x == point.x && onScreen.y == point.y) {
      inGrid = POINT{FGrid.X.ToGrid(seen.Bounds.Left) + seen.X, FGrid.Y.ToGrid(seen.Bounds.Top) + seen.Y};
    }
  }
  return FGrid;
}

bool TStreamScreen::CursorPos(POINT& point) {
  // Hidden everywhere (or on no shared monitor): where it was last seen.
  if (FLayout.Pointer(*FSession, FCursor)) FCursorKnown = true;
  if (FCursorKnown) point = FCursor;
  return FCursorKnown;
}

std::unique_ptr<IScreenReader> TStreamScreen::OpenReader() {
  auto reader = std::make_unique<TStreamReader>(*this);
  FReaders.push_back(reader.get());
  return reader;
}

// In the pixels of the last view asked for: a change of one of them is a change of the view.
void TStreamScreen::ComposeVisible(const TRect& area, std::vector<uint32_t>& pixels) const {
  const TRect visible = IntersectRect(FGrid.ToGrid(area), FGrid.ToGrid(TRect{0, 0, Width(), Height()}));
  if (visible.IsEmpty()) {
    pixels.clear();
    return;
  }
  const size_t count = size_t(visible.Width()) * size_t(visible.Height());
  // The area was just uploaded (the watch starts right after a copy): those pixels, rather than
  // a second copy out of the desktop's buffers.
  const TStreamMoment now = Moment();
  for (const TStreamReader* reader : FReaders) {
    if (const uint32_t* shown = reader->Shown(visible, FGrid, now)) {
      pixels.assign(shown, shown + count);
      return;
    }
  }
  pixels.resize(count);
  ComposeArea(visible, FLayout.Frames(*FSession), pixels.data(), visible.Width(), FGrid);
}

TStreamStats TStreamScreen::Stats() const {
  const TStreamCounters counters = FSession->Counters();
  TStreamStats stats;
  stats.Buffers = counters.Buffers;
  stats.FrameBuffers = counters.FrameBuffers;
  stats.CursorBuffers = counters.CursorBuffers;
  stats.PointerMoves = counters.PointerMoves;
  stats.Uploads = FUploads;
  stats.Prepares = FPrepares;
  stats.Seconds = FStartNs != 0 ? double(NowNs() - FStartNs) / 1e9 : 0;
  return stats;
}

// ---------------------------------------------------------------------------------------------

TStreamScreen* InstallScreenSourceForServer() {
  if (!IsXWaylandServer()) return nullptr;
  auto screen = std::make_unique<TStreamScreen>();
  TStreamScreen* installed = screen.get();
  SetScreenSource(std::move(screen));
  if (StatsWanted()) {
    // Whichever comes first, the source's end or the process's, prints the figures.
    GStatsScreen = installed;
    std::atexit(PrintStatsAtExit);
  }
  return installed;
}
