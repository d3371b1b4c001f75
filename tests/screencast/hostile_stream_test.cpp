// The stream's reader against a producer that lies about its buffers: a PipeWire stream in the
// output direction of the test's own, on a private PipeWire daemon (with WirePlumber to link
// it; no compositor). Whatever a buffer says of itself, the reader keeps the last good picture
// (or none), reads nothing outside the buffer and never takes a pointer position off the picture.
#include <gtest/gtest.h>
#include <pipewire/pipewire.h>
#include <fcntl.h>
#include <signal.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/screencast/mosaic.h"
#include "platform/screencast/stream.h"

namespace {

using namespace std::chrono_literals;

// pipewire and wireplumber on a private runtime folder and D-Bus session, one process group.
class TPipeWireDaemon {
 public:
  TPipeWireDaemon() {
    char folder[] = "/tmp/vizor-pipewire.XXXXXX";
    if (mkdtemp(folder) == nullptr) return;
    FFolder = folder;
    chmod(folder, 0700);
    FPid = fork();
    if (FPid == 0) {
      setsid();
      setenv("XDG_RUNTIME_DIR", folder, 1);
      // WirePlumber keeps what it learnt of streams under the home folder: a test's own, so
      // that no earlier run or other daemon decides where this one's streams go.
      setenv("HOME", folder, 1);
      setenv("XDG_STATE_HOME", folder, 1);
      setenv("XDG_CONFIG_HOME", folder, 1);
      if (chdir(folder) != 0) _exit(127);
      const std::string log = FFolder + "/daemons.log";
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      // WirePlumber gives up at once when PipeWire is not listening yet: it waits for the socket.
      execlp("dbus-run-session", "dbus-run-session", "--", "sh", "-c",
             "pipewire & n=0; while [ ! -S pipewire-0 ] && [ $n -lt 1000 ]; do sleep 0.01; n=$((n+1)); done; exec wireplumber",
             nullptr);
      _exit(127);
    }
  }
  ~TPipeWireDaemon() {
    if (FPid > 0) {
      kill(-FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
      kill(-FPid, SIGKILL);  // whatever the group left
    }
    // The daemons' own children may still be removing their files: a walk that finds one gone
    // is tried once more rather than thrown out of a destructor.
    std::error_code error;
    for (int attempt = 0; attempt < 2 && !FFolder.empty(); ++attempt) {
      if (std::filesystem::remove_all(FFolder, error) != static_cast<std::uintmax_t>(-1)) break;
    }
  }
  const std::string& Folder() const { return FFolder; }
  std::string Socket() const { return FFolder + "/pipewire-0"; }
  bool Started() const { return FPid > 0; }

 private:
  std::string FFolder;
  pid_t FPid = -1;
};

int ConnectTo(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The picture a good buffer carries: a code for every pixel.
uint32_t PixelAt(int32_t x, int32_t y, uint32_t salt) { return (uint32_t(x) * 7919u + uint32_t(y) * 104729u + salt) & 0x00FFFFFFu; }

constexpr uint32_t CursorMetaSize = sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + 64 * 64 * 4;

// A driving producer of BGRx pictures, each buffer sent when the test says.
class THostileProducer {
 public:
  THostileProducer(pw_loop* loop, int32_t width, int32_t height) : FWidth(width), FHeight(height) {
    FContext = pw_context_new(loop, nullptr, 0);
    FCore = pw_context_connect(FContext, nullptr, 0);
    pw_properties* properties = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Source",
                                                  PW_KEY_MEDIA_ROLE, "Screen", PW_KEY_MEDIA_CLASS, "Video/Source", nullptr);
    FStream = pw_stream_new(FCore, "hostile", properties);
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
        static_cast<THostileProducer*>(data)->ParamChanged(id, param);
      };
      return e;
    }();
    pw_stream_add_listener(FStream, &FHook, &events, this);
    uint8_t memory[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(memory, sizeof(memory));
    const spa_pod* params[] = {Format(b, FWidth, FHeight)};
    pw_stream_connect(FStream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
  }
  ~THostileProducer() {
    spa_hook_remove(&FHook);
    pw_stream_destroy(FStream);
    pw_core_disconnect(FCore);
    pw_context_destroy(FContext);
  }

  uint32_t NodeId() const { return pw_stream_get_node_id(FStream); }
  bool Streaming() const { return pw_stream_get_state(FStream, nullptr) == PW_STREAM_STATE_STREAMING; }
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }

  // Offers only this size from now on: the stream is negotiated again.
  void Resize(int32_t width, int32_t height) {
    FWidth = width;
    FHeight = height;
    uint8_t memory[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(memory, sizeof(memory));
    const spa_pod* params[] = {Format(b, width, height)};
    pw_stream_update_params(FStream, params, 1);
  }

  // Fills a buffer with the picture of salt and the pointer at 10,20, lets spoil change what the
  // buffer says of itself, and sends it. False when no buffer was free.
  bool Send(uint32_t salt, const std::function<void(spa_data&, spa_meta_cursor*)>& spoil) {
    pw_buffer* buffer = pw_stream_dequeue_buffer(FStream);
    if (buffer == nullptr) return false;
    spa_data& d = buffer->buffer->datas[0];
    const int32_t stride = FWidth * 4;
    if (d.data != nullptr && int64_t{stride} * FHeight <= int64_t{d.maxsize}) {
      for (int32_t y = 0; y < FHeight; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(d.data) + int64_t{y} * stride);
        for (int32_t x = 0; x < FWidth; ++x) row[x] = PixelAt(x, y, salt);
      }
    }
    d.chunk->offset = 0;
    d.chunk->size = uint32_t(stride * FHeight);
    d.chunk->stride = stride;
    d.chunk->flags = 0;
    auto* cursor = static_cast<spa_meta_cursor*>(
        spa_buffer_find_meta_data(buffer->buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
    if (cursor != nullptr) {
      cursor->id = 1;
      cursor->flags = 0;
      cursor->position = spa_point{10, 20};
      cursor->hotspot = spa_point{0, 0};
      cursor->bitmap_offset = 0;
    }
    auto* header = static_cast<spa_meta_header*>(
        spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)));
    if (header != nullptr) header->flags = 0;
    FHeaderMeta = header;
    spoil(d, cursor);
    pw_stream_queue_buffer(FStream, buffer);
    pw_stream_trigger_process(FStream);
    return true;
  }
  // The last buffer's header metadata (to spoil in a case of its own).
  spa_meta_header* HeaderMeta() const { return FHeaderMeta; }

 private:
  static const spa_pod* Format(spa_pod_builder& b, int32_t width, int32_t height) {
    const spa_rectangle size = SPA_RECTANGLE(uint32_t(width), uint32_t(height));
    const spa_fraction rate = SPA_FRACTION(0, 1);
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx),
        SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
  }

  void ParamChanged(uint32_t id, const spa_pod* param) {
    if (id != SPA_PARAM_Format || param == nullptr) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    const int32_t stride = int32_t(info.size.width) * 4;
    uint8_t memory[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(memory, sizeof(memory));
    const spa_pod* params[] = {
        static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 8),
            SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * int32_t(info.size.height)),
            SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd))),
        static_cast<const spa_pod*>(spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                                               SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
                                                               SPA_POD_Int(sizeof(spa_meta_header)))),
        static_cast<const spa_pod*>(spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                                               SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
                                                               SPA_POD_Int(CursorMetaSize))),
    };
    pw_stream_update_params(FStream, params, 3);
  }

  int32_t FWidth, FHeight;
  pw_context* FContext = nullptr;
  pw_core* FCore = nullptr;
  pw_stream* FStream = nullptr;
  spa_hook FHook{};
  spa_meta_header* FHeaderMeta = nullptr;
};

class THostileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDaemon.Started());
    setenv("XDG_RUNTIME_DIR", FDaemon.Folder().c_str(), 1);
    ASSERT_TRUE(Pump([&] { return std::filesystem::exists(FDaemon.Socket()); }, 5s)) << "no PipeWire daemon";
    FLoop = std::make_unique<TPipeWireLoop>();
    FProducer = std::make_unique<THostileProducer>(FLoop->Loop(), 64, 48);
    ASSERT_TRUE(Pump([&] { return FProducer->NodeId() != SPA_ID_INVALID; }, 5s));
    const int fd = ConnectTo(FDaemon.Socket());
    ASSERT_GE(fd, 0);
    FConnection = std::make_unique<TPipeWireConnection>(*FLoop, fd);
    FStream = std::make_unique<TVideoStream>(*FConnection, FProducer->NodeId());
    // WirePlumber links the two.
    ASSERT_TRUE(Pump([&] { return FProducer->Streaming() && FStream->Width() == 64; }, 10s))
        << "the streams were not linked (see " << FDaemon.Folder() << "/daemons.log)";
  }
  void TearDown() override {
    FStream.reset();
    FConnection.reset();
    FProducer.reset();
    FLoop.reset();
  }

  // Iterates the loop until done, or false after timeout.
  bool Pump(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (FLoop) {
        pw_loop_iterate(FLoop->Loop(), 10);
      } else {
        std::this_thread::sleep_for(10ms);
      }
    }
    return true;
  }

  // Sends one buffer and waits until the reader has taken it.
  void SendAndTake(uint32_t salt, const std::function<void(spa_data&, spa_meta_cursor*)>& spoil) {
    const uint64_t before = FStream->Counters().Buffers;
    ASSERT_TRUE(Pump([&] { return FProducer->Send(salt, spoil); }, 2s)) << "no free buffer";
    ASSERT_TRUE(Pump([&] { return FStream->Counters().Buffers > before; }, 5s)) << "the buffer never came";
  }

  // The picture the reader holds, read in full the way the screen reads it; it must be salt's.
  ::testing::AssertionResult Shows(uint32_t salt) {
    const TFrameView frame = FStream->Frame();
    if (frame.Data == nullptr) return ::testing::AssertionFailure() << "no picture";
    const int32_t width = FProducer->Width(), height = FProducer->Height();
    if (frame.Width != width || frame.Height != height) {
      return ::testing::AssertionFailure() << "a picture of " << frame.Width << "x" << frame.Height;
    }
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    const TPlacedFrame placed{TRect{0, 0, width, height}, frame};
    ComposeArea(TRect{0, 0, width, height}, std::span<const TPlacedFrame>(&placed, 1), pixels.data(), width);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        if ((pixels[size_t(y) * size_t(width) + size_t(x)] & 0x00FFFFFFu) != PixelAt(x, y, salt)) {
          return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is not picture " << salt << "'s";
        }
      }
    }
    return ::testing::AssertionSuccess();
  }

  TPipeWireDaemon FDaemon;
  std::unique_ptr<TPipeWireLoop> FLoop;
  std::unique_ptr<THostileProducer> FProducer;
  std::unique_ptr<TPipeWireConnection> FConnection;
  std::unique_ptr<TVideoStream> FStream;
};

TEST_F(THostileStreamTest, BuffersThatLieKeepTheLastGoodPicture) {
  const auto none = [](spa_data&, spa_meta_cursor*) {};
  SendAndTake(1, none);
  ASSERT_TRUE(Shows(1));
  EXPECT_TRUE(FStream->Cursor().Visible);
  EXPECT_EQ(FStream->Cursor().X, 10);
  EXPECT_EQ(FStream->Cursor().Y, 20);

  struct TCase {
    const char* Name;
    std::function<void(spa_data&, spa_meta_cursor*)> Spoil;
  };
  const TCase cases[] = {
      {"stride below the width", [](spa_data& d, spa_meta_cursor*) { d.chunk->stride = 64 * 4 - 4; }},
      {"offset past the buffer", [](spa_data& d, spa_meta_cursor*) { d.chunk->offset = d.maxsize + 4096; }},
      {"offset leaving too few rows", [](spa_data& d, spa_meta_cursor*) { d.chunk->offset = 4; }},
      {"offset near the top of its range", [](spa_data& d, spa_meta_cursor*) { d.chunk->offset = UINT32_MAX - 16; }},
      {"stride beyond the buffer", [](spa_data& d, spa_meta_cursor*) { d.chunk->stride = INT32_MAX; }},
      {"size 0", [](spa_data& d, spa_meta_cursor*) { d.chunk->size = 0; }},
      {"chunk flagged corrupted", [](spa_data& d, spa_meta_cursor*) { d.chunk->flags = SPA_CHUNK_FLAG_CORRUPTED; }},
      {"header flagged corrupted",
       [this](spa_data&, spa_meta_cursor*) {
         if (FProducer->HeaderMeta() != nullptr) FProducer->HeaderMeta()->flags = SPA_META_HEADER_FLAG_CORRUPTED;
       }},
  };
  uint32_t salt = 2;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const uint64_t serial = FStream->FrameSerial();
    SendAndTake(salt++, c.Spoil);
    EXPECT_EQ(FStream->FrameSerial(), serial) << "a lying buffer was taken as a picture";
    EXPECT_TRUE(Shows(1));
    // A good one after it shows at once.
    SendAndTake(100 + salt, none);
    EXPECT_TRUE(Shows(100 + salt));
    SendAndTake(1, none);
  }
}

TEST_F(THostileStreamTest, PointerPositionsOffThePictureAreNotOnThisMonitor) {
  struct TCase {
    int32_t X, Y;
    bool Visible;
  };
  const TCase cases[] = {
      {10, 20, true}, {0, 0, true}, {63, 47, true},  {64, 20, false},      {10, 48, false},
      {-1, -1, false}, {INT32_MAX, 5, false},          {5, INT32_MIN, false}, {INT32_MIN, INT32_MAX, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.X) + "," + std::to_string(c.Y));
    SendAndTake(1, [&](spa_data&, spa_meta_cursor* cursor) {
      ASSERT_NE(cursor, nullptr);
      cursor->position = spa_point{c.X, c.Y};
      cursor->bitmap_offset = UINT32_MAX;  // never followed: only the position is read
    });
    EXPECT_EQ(FStream->Cursor().Visible, c.Visible);
    if (c.Visible) {
      EXPECT_EQ(FStream->Cursor().X, c.X);
    }
    EXPECT_TRUE(Shows(1));
  }
}

// The pointer alone moving over a still picture: every move comes in a buffer the producer must
// find free, and the picture stays what it was while the producer writes into the buffers it
// gets back.
TEST_F(THostileStreamTest, PointerMovesOverAStillPictureAlwaysFindABuffer) {
  SendAndTake(1, [](spa_data&, spa_meta_cursor*) {});
  ASSERT_TRUE(Shows(1));
  for (int32_t move = 0; move < 24; ++move) {
    SCOPED_TRACE("move " + std::to_string(move + 1));
    SendAndTake(50 + uint32_t(move), [&](spa_data& d, spa_meta_cursor* cursor) {
      d.chunk->size = 0;
      d.chunk->flags = SPA_CHUNK_FLAG_CORRUPTED;
      ASSERT_NE(cursor, nullptr);
      cursor->position = spa_point{move, 40 - move};
    });
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(FStream->Cursor().X, move);
    EXPECT_EQ(FStream->Cursor().Y, 40 - move);
    EXPECT_TRUE(Shows(1));
  }
  // A new picture after them is shown as ever.
  SendAndTake(7, [](spa_data&, spa_meta_cursor*) {});
  EXPECT_TRUE(Shows(7));
}

// The benchmark's count of the buffers that change what Vizor shows: a buffer that leaves the
// pointer where it was is no move, one that hides it is.
TEST_F(THostileStreamTest, OnlyBuffersThatPutThePointerElsewhereCountAsMoves) {
  struct TStep {
    int32_t X, Y;
    uint32_t Id;
    uint64_t Moves;  // counted after it
  };
  const TStep steps[] = {{10, 20, 1, 1}, {10, 20, 1, 1}, {11, 20, 1, 2}, {11, 20, 1, 2}, {11, 20, 0, 3}, {11, 20, 1, 4}};
  for (const TStep& step : steps) {
    SendAndTake(1, [&](spa_data&, spa_meta_cursor* cursor) {
      ASSERT_NE(cursor, nullptr);
      cursor->id = step.Id;
      cursor->position = spa_point{step.X, step.Y};
    });
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(FStream->Counters().PointerMoves, step.Moves) << step.X << "," << step.Y << " id " << step.Id;
  }
}

TEST_F(THostileStreamTest, AnotherSizeMidStreamIsTakenWithItsOwnPictures) {
  SendAndTake(1, [](spa_data&, spa_meta_cursor*) {});
  ASSERT_TRUE(Shows(1));
  FProducer->Resize(32, 80);
  ASSERT_TRUE(Pump([&] { return FStream->Width() == 32 && FStream->Height() == 80; }, 5s)) << "no new format";
  // The old picture may stay until the first of the new size; never one read at the new size.
  const TFrameView kept = FStream->Frame();
  if (kept.Data != nullptr) {
    EXPECT_EQ(kept.Width, 64);
    EXPECT_EQ(kept.Height, 48);
  }
  // Sent again until one arrives: the first may go out while the buffers are being replaced.
  bool arrived = false;
  for (int attempt = 0; attempt < 10 && !arrived; ++attempt) {
    const uint64_t serial = FStream->FrameSerial();
    Pump([&] { return FProducer->Send(7, [](spa_data&, spa_meta_cursor*) {}); }, 1s);
    arrived = Pump([&] { return FStream->FrameSerial() != serial; }, 500ms);
  }
  ASSERT_TRUE(arrived) << "no picture of the new size came";
  EXPECT_TRUE(Shows(7));
}

}  // namespace
