#include "platform/screencast/stream_screen.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "platform/screencast/mosaic.h"
#include "platform/screencast/portal.h"
#include "platform/screencast/stream.h"
#include "platform/x11/event_loop.h"
#include "platform/x11/image_source.h"
#include "platform/x11/xwayland.h"

namespace {

using TClock = std::chrono::steady_clock;

// How long start-up waits for the first pictures; a still screen sends one at connect.
constexpr auto FirstPictureWait = std::chrono::seconds(3);

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(TClock::now().time_since_epoch()).count();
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
               "Vizor: stream over %.1f s: %.1f buffers/s (%.1f with a picture, %.1f pointer only), "
               "%.1f pictures shown/s, %.1f copies/s\n",
               s.Seconds, double(s.Buffers) / seconds, double(s.FrameBuffers) / seconds,
               double(s.CursorBuffers) / seconds, double(s.Uploads) / seconds, double(s.Prepares) / seconds);
  std::fflush(stderr);
}

// How the portal names the window its dialog belongs to.
std::string ParentWindowName(unsigned long window) {
  if (window == 0) return "";
  char text[32];
  std::snprintf(text, sizeof(text), "x11:%lx", window);
  return text;
}

void PrintStatsAtExit() {
  if (GStatsScreen != nullptr) PrintStats(*GStatsScreen);
  GStatsScreen = nullptr;
}

}  // namespace

struct TStreamScreen::TMonitor {
  TPortalStream Portal;
  std::unique_ptr<TVideoStream> Stream;
  TRect Bounds;  // on the screen
};

class TStreamScreen::TLoopSource final : public IPollSource {
 public:
  explicit TLoopSource(TStreamScreen& owner) : FOwner(owner) {}
  void Prepare(std::vector<pollfd>& fds, int& timeoutMs) override { FOwner.Prepare(fds, timeoutMs); }
  void Dispatch(std::span<const pollfd> fds) override { FOwner.Dispatch(!fds.empty() && fds[0].revents != 0); }

 private:
  TStreamScreen& FOwner;
};

// One GetDC(NULL): the area asked for goes to the X server only when it, or a picture in it,
// changed since the last time.
class TStreamReader final : public IScreenReader {
 public:
  explicit TStreamReader(TStreamScreen& screen) : FScreen(&screen) {}
  ~TStreamReader() override {
    if (FScreen != nullptr) FScreen->ReaderGone(this);
  }
  void Detach() { FScreen = nullptr; }

  TCopySource& Prepare(const TRect& area) override {
    const TRect screen = FScreen != nullptr ? TRect{0, 0, FScreen->Width(), FScreen->Height()} : TRect{};
    const TRect visible = IntersectRect(area, screen);
    if (FScreen != nullptr) ++FScreen->FPrepares;
    if (visible.IsEmpty()) {
      if (FScreen != nullptr) FScreen->Copied(area, nullptr, 0);
      // Nothing of the screen: placed so that the whole area falls outside the picture.
      if (!FImage) FImage = TImageSource::Create(1, 1);
      FImage->SetOrigin(POINT{area.Right, area.Bottom});
      return *FImage;
    }
    const std::vector<TPlacedFrame> frames = FScreen->Frames();
    std::vector<uint64_t> serials = FScreen->FrameSerials();
    bool changed = visible != FUploaded || FScreen->FGeneration != FGeneration || serials.size() != FSerials.size();
    for (size_t i = 0; i < serials.size() && !changed; ++i) {
      changed = serials[i] != FSerials[i] && !IntersectRect(visible, frames[i].Bounds).IsEmpty();
    }
    if (changed) {
      if (!FImage || FImage->Width() != visible.Width() || FImage->Height() != visible.Height()) {
        FImage = TImageSource::Create(visible.Width(), visible.Height());
      }
      int32_t stride = 0;
      uint32_t* pixels = FImage->Buffer(stride);
      ComposeArea(visible, frames, pixels, stride);
      FScreen->Copied(area, pixels, stride);
      FImage->Put(pixels, stride, visible.Width(), visible.Height());
      FUploaded = visible;
      FGeneration = FScreen->FGeneration;
      FSerials = std::move(serials);
      ++FScreen->FUploads;
    } else {
      FScreen->Copied(area, nullptr, 0);
    }
    FImage->SetOrigin(POINT{visible.Left, visible.Top});
    return *FImage;
  }

 private:
  TStreamScreen* FScreen;
  std::unique_ptr<TImageSource> FImage;
  TRect FUploaded;
  uint64_t FGeneration = 0;
  std::vector<uint64_t> FSerials;  // each monitor's picture when uploaded
};

// ---------------------------------------------------------------------------------------------

TStreamScreen::TStreamScreen() : FPortal(std::make_unique<TScreenCastPortal>()), FLoop(std::make_unique<TPipeWireLoop>()) {
  FPortal->SetOnClosed([this] { FSessionClosed = true; });
  // Vizor's window does not exist yet: the desktop's dialog has no parent.
  Adopt(FPortal->StartAndWait(""));
  WaitForPictures();
  FStartNs = NowNs();
  FLoopSource = std::make_unique<TLoopSource>(*this);
  TEventLoop::Instance().AddPollSource(FLoopSource.get());
  FGlib = TGlibSource::Acquire();
}

TStreamScreen::~TStreamScreen() {
  if (GStatsScreen == this) PrintStatsAtExit();
  if (FLoopSource) TEventLoop::Instance().RemovePollSource(FLoopSource.get());
  FGlib = TGlibSource::THandle();
  for (TStreamReader* reader : FReaders) reader->Detach();
  FMonitors.clear();  // the streams before their connection
  FConnection.reset();
  FPortal.reset();
  FLoop.reset();
}

int32_t TStreamScreen::Width() const { return FScreen.Width(); }

int32_t TStreamScreen::Height() const { return FScreen.Height(); }

bool TStreamScreen::PointerNow(POINT& point) const {
  std::vector<TPointerSighting> sightings;
  for (const TMonitor& monitor : FMonitors) {
    if (!monitor.Stream) continue;
    const TStreamCursor& cursor = monitor.Stream->Cursor();
    sightings.push_back(TPointerSighting{monitor.Bounds, monitor.Stream->Width(), monitor.Stream->Height(), cursor.Visible,
                                         cursor.X, cursor.Y, cursor.Sequence});
  }
  return PointerOnScreen(sightings, point);
}

bool TStreamScreen::CursorPos(POINT& point) {
  // Hidden everywhere (or on no shared monitor): where it was last seen.
  if (PointerNow(FCursor)) FCursorKnown = true;
  if (FCursorKnown) point = FCursor;
  return FCursorKnown;
}

std::vector<uint64_t> TStreamScreen::FrameSerials() const {
  std::vector<uint64_t> serials;
  for (const TMonitor& monitor : FMonitors) serials.push_back(monitor.Stream ? monitor.Stream->FrameSerial() : 0);
  return serials;
}

void TStreamScreen::ForgetChanges() {
  FForgottenSerials = FrameSerials();
  FForgottenGeneration = FGeneration;
  POINT pointer{0, 0};
  FForgottenPointerKnown = PointerNow(pointer);
  FForgottenPointer = pointer;
  // The copy that follows keeps the pixels of its area, against which later pictures count.
  FShownDue = true;
}

// What a copy of area showed: pixels (rows stride apart) when it composed them, else nullptr
// (the same pictures as the copy before, composed again here when needed).
void TStreamScreen::Copied(const TRect& area, const uint32_t* pixels, int32_t stride) {
  if (!FShownDue) return;
  FShownDue = false;
  FShownArea = area;
  if (pixels == nullptr) {
    ComposeVisible(area, FShown);
    return;
  }
  const TRect visible = IntersectRect(area, TRect{0, 0, Width(), Height()});
  const size_t width = size_t(visible.Width());
  FShown.resize(width * size_t(visible.Height()));
  for (int32_t y = 0; y < visible.Height(); ++y) {
    std::memcpy(FShown.data() + size_t(y) * width, pixels + int64_t{y} * stride, width * 4);
  }
}

bool TStreamScreen::Listen(const TRect& area, std::function<void()> changed) {
  // Every new picture and pointer move comes through the loop's PipeWire descriptor: no
  // check of our own while nothing comes. What came between the copy and now counts too: it
  // is told in the loop's next round.
  if (area != FShownArea) {
    FShownArea = area;
    ComposeVisible(area, FShown);
  }
  FListenArea = area;
  FChanged = std::move(changed);
  FListening = true;
  FChangeDue = ChangedSinceForgotten();
  return true;
}

void TStreamScreen::StopListening() {
  FListening = false;
  FChangeDue = false;
  FChanged = nullptr;
}

// The part of area on the screen as the pictures show it now, rows packed.
void TStreamScreen::ComposeVisible(const TRect& area, std::vector<uint32_t>& pixels) const {
  const TRect visible = IntersectRect(area, TRect{0, 0, Width(), Height()});
  pixels.resize(size_t(std::max(visible.Width(), 0)) * size_t(std::max(visible.Height(), 0)));
  if (!visible.IsEmpty()) ComposeArea(visible, Frames(), pixels.data(), visible.Width());
}

bool TStreamScreen::ChangedSinceForgotten() {
  if (FGeneration != FForgottenGeneration) return true;
  POINT pointer{0, 0};
  // Gone from every shared monitor is no move: the picture stays where it was.
  if (PointerNow(pointer) && (!FForgottenPointerKnown || pointer.x != FForgottenPointer.x || pointer.y != FForgottenPointer.y)) {
    return true;
  }
  // A new picture of the whole monitor: it counts when the area looks different. Vizor's own
  // drawing reaches the stream too, and would otherwise wake it again at every copy.
  const std::vector<uint64_t> serials = FrameSerials();
  bool fresh = false;
  for (size_t i = 0; i < serials.size() && i < FForgottenSerials.size(); ++i) {
    fresh = fresh || (serials[i] != FForgottenSerials[i] && !IntersectRect(FListenArea, FMonitors[i].Bounds).IsEmpty());
  }
  if (!fresh) return false;
  FForgottenSerials = serials;
  ComposeVisible(FListenArea, FScratch);
  return FScratch != FShown;
}

void TStreamScreen::TellChanged() {
  auto changed = std::move(FChanged);
  StopListening();
  if (changed) changed();
}

std::unique_ptr<IScreenReader> TStreamScreen::OpenReader() {
  auto reader = std::make_unique<TStreamReader>(*this);
  FReaders.push_back(reader.get());
  return reader;
}

void TStreamScreen::ReaderGone(TStreamReader* reader) { std::erase(FReaders, reader); }

std::vector<TPlacedFrame> TStreamScreen::Frames() const {
  std::vector<TPlacedFrame> frames;
  frames.reserve(FMonitors.size());
  for (const TMonitor& monitor : FMonitors) {
    frames.push_back(TPlacedFrame{monitor.Bounds, monitor.Stream ? monitor.Stream->Frame() : TFrameView{}});
  }
  return frames;
}

std::vector<TRect> TStreamScreen::Monitors() const {
  std::vector<TRect> monitors;
  for (const TMonitor& monitor : FMonitors) monitors.push_back(monitor.Bounds);
  return monitors;
}

void TStreamScreen::Adopt(TPortalShare share) {
  auto connection = std::make_unique<TPipeWireConnection>(*FLoop, share.ReleaseFd());
  std::vector<TMonitor> monitors;  // goes before the connection when this throws
  for (const TPortalStream& stream : share.Streams()) {
    monitors.push_back(TMonitor{stream, std::make_unique<TVideoStream>(*connection, stream.NodeId), TRect{}});
  }
  for (const TMonitor& monitor : FMonitors) {
    if (!monitor.Stream) continue;
    const TStreamCounters& counters = monitor.Stream->Counters();
    FEarlier.Buffers += counters.Buffers;
    FEarlier.FrameBuffers += counters.FrameBuffers;
    FEarlier.CursorBuffers += counters.CursorBuffers;
  }
  FMonitors.clear();  // the old streams before their connection
  FConnection = std::move(connection);
  FMonitors = std::move(monitors);
  ++FGeneration;
  FSharing = true;
  FReported = false;
  FSessionClosed = false;
  Layout();
}

void TStreamScreen::Layout() {
  std::vector<TMonitorPlace> places;
  for (const TMonitor& monitor : FMonitors) {
    places.push_back(TMonitorPlace{monitor.Portal.Bounds, monitor.Portal.HasPosition, monitor.Stream ? monitor.Stream->Width() : 0,
                                   monitor.Stream ? monitor.Stream->Height() : 0});
  }
  const TRect before = FScreen;
  TScreenLayout layout = LayOutMonitors(places);
  FScreen = layout.Desktop;
  for (size_t i = 0; i < FMonitors.size(); ++i) FMonitors[i].Bounds = layout.Monitors[i];
  if (before.Width() != FScreen.Width() || before.Height() != FScreen.Height()) {
    Resized();
    if (FListening) TellChanged();
  }
}

void TStreamScreen::WaitForPictures() {
  const auto deadline = TClock::now() + FirstPictureWait;
  for (;;) {
    const bool all = std::all_of(FMonitors.begin(), FMonitors.end(), [](const TMonitor& monitor) {
      return monitor.Stream->FrameSerial() > 0 || monitor.Stream->Ended();
    });
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
    if (all || FConnection->Broken() || left <= 0) break;
    pollfd fd{FLoop->Fd(), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left));
    FLoop->Iterate();
  }
  const std::string reason = EndReason();
  if (!reason.empty()) throw Exception("the screen was shared, but its stream failed at once (" + reason + ")");
  Layout();
}

std::string TStreamScreen::EndReason() const {
  if (FSessionClosed) return "the desktop ended the screen-cast session";
  if (FConnection && FConnection->Broken()) return "PipeWire: " + FConnection->Error();
  for (const TMonitor& monitor : FMonitors) {
    if (FConnection && FConnection->Removed(monitor.Portal.NodeId)) return "the desktop stopped casting the monitor";
    if (monitor.Stream && monitor.Stream->Ended()) return "PipeWire: " + monitor.Stream->EndReason();
  }
  return "";
}

void TStreamScreen::StopStreams() {
  for (TMonitor& monitor : FMonitors) {
    if (monitor.Stream) monitor.Stream->Stop();
  }
  FConnection.reset();
  FPortal->Close();
  FGlib.Touch();
}

bool TStreamScreen::Resharing() const { return FPortal->Starting(); }

void TStreamScreen::Reshare() {
  if (FPortal->Starting()) return;
  if (FSharing) {
    // Ended by us: nothing to tell. The last pictures stay until the new ones come.
    FSharing = false;
    FReported = true;
    StopStreams();
  }
  FPortal->Start(ParentWindowName(FParentWindow), [this](std::optional<TPortalShare> share, std::optional<Exception> failure) {
    // From GLib's dispatch: the loop's next round takes it up.
    if (share) FPendingShare = std::make_unique<TPortalShare>(std::move(*share));
    if (failure) FPendingFailure = std::move(failure);
  });
  FGlib.Touch();  // messages went out: GLib waits for their answers now
}

void TStreamScreen::Prepare(std::vector<pollfd>& fds, int& timeoutMs) {
  fds.push_back(pollfd{FLoop->Fd(), POLLIN, 0});
  const bool due = FPendingShare || FPendingFailure || (FSharing && !FReported && FSessionClosed) ||
                   (FReshareDue && !TEventLoop::Instance().Modal()) || FChangeDue;
  if (due) timeoutMs = 0;
}

void TStreamScreen::Dispatch(bool readable) {
  if (readable) {
    FLoop->Iterate();
    const bool unplaced = std::any_of(FMonitors.begin(), FMonitors.end(), [](const TMonitor& monitor) {
      return monitor.Bounds.IsEmpty() && monitor.Stream && monitor.Stream->Width() > 0;
    });
    if (unplaced) Layout();
  }
  if (FPendingFailure) {
    const Exception failure = std::move(*FPendingFailure);
    FPendingFailure.reset();
    throw failure;
  }
  if (FPendingShare) {
    const auto share = std::move(FPendingShare);
    Adopt(std::move(*share));
  }
  if (FSharing && !FReported) {
    const std::string reason = EndReason();
    if (!reason.empty()) {
      // Told once; the last picture stays, and the desktop is asked again once the message
      // is gone (the error box's own loop runs meanwhile, modal).
      FReported = true;
      FSharing = false;
      FReshareDue = true;
      StopStreams();
      throw Exception("the screen is no longer shared (" + reason + "); Vizor asks to share it again when this message is closed");
    }
  }
  if (FReshareDue && !TEventLoop::Instance().Modal()) {
    FReshareDue = false;
    Reshare();
  }
  if (FListening && (FChangeDue || ChangedSinceForgotten())) TellChanged();
}

TStreamStats TStreamScreen::Stats() const {
  TStreamStats stats = FEarlier;
  for (const TMonitor& monitor : FMonitors) {
    if (!monitor.Stream) continue;
    const TStreamCounters& counters = monitor.Stream->Counters();
    stats.Buffers += counters.Buffers;
    stats.FrameBuffers += counters.FrameBuffers;
    stats.CursorBuffers += counters.CursorBuffers;
  }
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
