// The session itself, without Vizor: what the Vizor tests stand on must hold first. A native
// Wayland window's pixels reach a portal stream exactly, the cursor metadata follows the
// RemoteDesktop pointer, and the portal backend's switches (decline, no metadata cursor, the
// end of a cast) do what a desktop does. Each suite runs in a session of its own (CMakeLists).
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "tests/wayland/session_tools.h"

namespace {

using namespace std::chrono_literals;

// Pixels of the frame that differ from the monitor's part of the pattern, the first few named.
::testing::AssertionResult FrameIsThePattern(const TPixels& frame, const TMonitor& monitor) {
  if (frame.Width != monitor.Width || frame.Height != monitor.Height) {
    return ::testing::AssertionFailure() << "the frame is " << frame.Width << " x " << frame.Height << ", the monitor "
                                         << monitor.Width << " x " << monitor.Height;
  }
  int64_t wrong = 0;
  std::ostringstream first;
  for (int32_t y = 0; y < frame.Height; ++y) {
    for (int32_t x = 0; x < frame.Width; ++x) {
      const uint32_t want = CoordinateColour(monitor.X + x, monitor.Y + y);
      if (frame.At(x, y) == want) continue;
      if (++wrong <= 5) first << "\n  (" << x << ", " << y << ") is 0x" << std::hex << frame.At(x, y) << ", not 0x"
                              << want << std::dec;
    }
  }
  if (wrong == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << wrong << " pixels differ" << first.str();
}

// Waits for a frame that holds: a window just mapped is still in mutter's map animation (a
// quarter of a second, scaled and faded in), and a still screen may give a consumer no new frame
// at all (seen with two monitors on mutter 43), so the patterns are drawn again until one comes.
bool FrameThat(TFrameGrab& grab, const std::vector<TPatternClient*>& clients,
               const std::function<bool(const TPixels&)>& holds = [](const TPixels&) { return true; }) {
  return WaitFor(
      [&] {
        const int frames = grab.Frames();
        if (frames > 0 && holds(grab.Frame())) return true;
        for (TPatternClient* client : clients) client->Repaint();
        grab.WaitForFrames(frames + 1, 700ms);
        return false;
      },
      8000ms);
}

TEST(WaylandSession, PortalStreamCarriesTheWaylandWindowExactlyAndTheCursorAsMetadata) {
  TPatternClient pattern;
  EXPECT_EQ(pattern.Shown().X, 0);
  EXPECT_EQ(pattern.Shown().Width, 1280);
  EXPECT_EQ(pattern.Shown().Height, 1024);
  std::unique_ptr<TFrameGrab> grab = TFrameGrab::ThroughPortal();
  const auto isPattern = [&](const TPixels& frame) { return bool(FrameIsThePattern(frame, pattern.Shown())); };
  EXPECT_TRUE(FrameThat(*grab, {&pattern}, isPattern)) << FrameIsThePattern(grab->Frame(), pattern.Shown()).message()
                                                       << "\n" << grab->Log();
  const std::vector<std::pair<uint32_t, TMonitor>> streams = grab->Streams();
  ASSERT_EQ(streams.size(), 1u) << grab->Log();
  EXPECT_EQ(streams[0].second.X, 0);
  EXPECT_EQ(streams[0].second.Y, 0);
  EXPECT_EQ(streams[0].second.Width, 1280);
  EXPECT_EQ(streams[0].second.Height, 1024);

  // Metadata gives the pointer itself: exactly where it was sent, corners included.
  TRemotePointer pointer;
  for (const TPoint at : {TPoint{100, 200}, TPoint{0, 0}, TPoint{1279, 1023}, TPoint{1279, 0}, TPoint{640, 512}}) {
    pointer.Move(at.X, at.Y);
    EXPECT_TRUE(WaitFor([&] { return grab->Cursor() == at; }, 3000ms))
        << "moved to " << at.X << ", " << at.Y << "; the metadata says "
        << (grab->Cursor() ? std::to_string(grab->Cursor()->X) + ", " + std::to_string(grab->Cursor()->Y) : "hidden");
  }
  // The cursor is no part of the picture: the frames stay the pattern.
  const int frames = grab->Frames();
  EXPECT_TRUE(FrameThat(*grab, {&pattern}, [&](const TPixels&) { return grab->Frames() > frames; })) << grab->Log();
  EXPECT_TRUE(FrameIsThePattern(grab->Frame(), pattern.Shown()));
}

TEST(WaylandSession, DeclinedConsentAnswersCancelledAndTheNextApprovalWorks) {
  TPatternClient pattern;
  Portal::SetAnswer("decline");
  std::unique_ptr<TFrameGrab> declined = TFrameGrab::ThroughPortal();
  EXPECT_EQ(declined->WaitForExit(10s), std::optional(1)) << declined->Log();
  EXPECT_EQ(declined->Failure(), "response 1") << declined->Log();
  EXPECT_TRUE(declined->Streams().empty());

  Portal::SetAnswer("approve");
  std::unique_ptr<TFrameGrab> approved = TFrameGrab::ThroughPortal();
  EXPECT_TRUE(FrameThat(*approved, {&pattern})) << approved->Log();
}

TEST(WaylandSession, EndedCastEndsTheStreamAndClosesTheSessionAndSharingWorksAgain) {
  TPatternClient pattern;
  const uint32_t approvedBefore = Portal::Counts().Approved;
  std::unique_ptr<TFrameGrab> grab = TFrameGrab::ThroughPortal();
  ASSERT_TRUE(FrameThat(*grab, {&pattern})) << grab->Log();
  EXPECT_EQ(Portal::Counts().Casting, 1u);
  EXPECT_EQ(Portal::Counts().Approved, approvedBefore + 1);

  Portal::EndStreams();
  EXPECT_TRUE(WaitFor([&] { return grab->StreamEnded() && grab->SessionClosed(); }, 5000ms)) << grab->Log();
  EXPECT_EQ(grab->WaitForExit(5s), std::optional(0)) << grab->Log();
  EXPECT_EQ(Portal::Counts().Casting, 0u);

  std::unique_ptr<TFrameGrab> again = TFrameGrab::ThroughPortal();
  EXPECT_TRUE(FrameThat(*again, {&pattern}, [&](const TPixels& frame) {
    return bool(FrameIsThePattern(frame, pattern.Shown()));
  })) << again->Log();
  EXPECT_EQ(Portal::Counts().Casting, 1u);
}

// Run with the backend offering cursor modes 3 (hidden, embedded).
TEST(WaylandSessionNoMetadata, MetadataCursorIsRefusedOtherModesWork) {
  TPatternClient pattern;
  std::unique_ptr<TFrameGrab> metadata = TFrameGrab::ThroughPortal(4);
  EXPECT_EQ(metadata->WaitForExit(10s), std::optional(1)) << metadata->Log();
  EXPECT_NE(metadata->Log().find("modes 3"), std::string::npos) << metadata->Log();
  EXPECT_EQ(metadata->Failure().rfind("error ", 0), 0u) << metadata->Log();

  std::unique_ptr<TFrameGrab> hidden = TFrameGrab::ThroughPortal(1);
  EXPECT_TRUE(FrameThat(*hidden, {&pattern})) << hidden->Log();
}

// Run with two monitors, 1280x1024 and 800x600: mutter lays them side by side.
TEST(WaylandSessionTwoMonitors, EveryMonitorIsAStreamAtItsPlace) {
  TPatternClient left;
  TPatternClient right(TPatternClient::TOptions{.Colour = {}, .Output = 1});
  EXPECT_EQ(left.Shown().X, 0);
  EXPECT_EQ(right.Shown().X, 1280);
  EXPECT_EQ(right.Shown().Y, 0);
  EXPECT_EQ(right.Shown().Width, 800);
  EXPECT_EQ(right.Shown().Height, 600);

  std::unique_ptr<TFrameGrab> grab = TFrameGrab::ThroughPortal(4, true);
  EXPECT_TRUE(FrameThat(*grab, {&left, &right}, [&](const TPixels& frame) {
    return bool(FrameIsThePattern(frame, left.Shown()));
  })) << FrameIsThePattern(grab->Frame(), left.Shown()).message() << "\n" << grab->Log();
  const std::vector<std::pair<uint32_t, TMonitor>> streams = grab->Streams();
  ASSERT_EQ(streams.size(), 2u) << grab->Log();
  EXPECT_EQ(streams[0].second.X, 0);
  EXPECT_EQ(streams[0].second.Width, 1280);
  EXPECT_EQ(streams[1].second.X, 1280);
  EXPECT_EQ(streams[1].second.Y, 0);
  EXPECT_EQ(streams[1].second.Width, 800);
  EXPECT_EQ(streams[1].second.Height, 600);

  // The first stream's metadata has the pointer only while it is on the first monitor.
  TRemotePointer pointer;
  pointer.Move(100, 100);
  EXPECT_TRUE(WaitFor([&] { return grab->Cursor() == TPoint{100, 100}; }, 3000ms)) << grab->Log();
  pointer.Move(1500, 300);
  EXPECT_TRUE(WaitFor([&] { return grab->CursorHidden(); }, 3000ms)) << grab->Log();
  pointer.Move(1279, 300);
  EXPECT_TRUE(WaitFor([&] { return grab->Cursor() == TPoint{1279, 300}; }, 3000ms)) << grab->Log();
}

}  // namespace
