#include "platform/screencast/stream.h"

#include <pipewire/impl-module.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/base/exception.h"

namespace {

// One read of a value in memory that another process may write at any time.
template <typename T>
T ReadOnce(const T& value) {
  return *static_cast<const volatile T*>(&value);
}

// A picture side beyond this is no monitor's: the format is taken as giving no picture.
constexpr uint32_t MaxPictureSide = 1u << 15;

// What the pointer metadata takes with a bitmap of width x height: mutter 43 offers exactly
// 384 x 384, and sends no metadata at all to a consumer whose range leaves that size out.
constexpr uint32_t CursorMetaSize(uint32_t width, uint32_t height) {
  return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + width * height * 4;
}

uint64_t GCursorSequence = 0;

void InitPipeWire() {
  static const bool done = [] {
    pw_init(nullptr, nullptr);
    return true;
  }();
  (void)done;
}

// The formats we read: 32-bit pixels, blue or red in the lowest byte; the first is mutter's own.
constexpr uint32_t Formats[] = {SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx,
                                SPA_VIDEO_FORMAT_RGBA};

const spa_pod* EnumFormat(spa_pod_builder& b) {
  spa_pod_frame object{}, choice{};
  spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  spa_pod_builder_prop(&b, SPA_FORMAT_mediaType, 0);
  spa_pod_builder_id(&b, SPA_MEDIA_TYPE_video);
  spa_pod_builder_prop(&b, SPA_FORMAT_mediaSubtype, 0);
  spa_pod_builder_id(&b, SPA_MEDIA_SUBTYPE_raw);
  spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
  spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
  spa_pod_builder_id(&b, Formats[0]);  // the default
  for (uint32_t format : Formats) spa_pod_builder_id(&b, format);
  spa_pod_builder_pop(&b, &choice);
  spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_size, 0);
  spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
  spa_pod_builder_rectangle(&b, 1920, 1080);
  spa_pod_builder_rectangle(&b, 1, 1);
  spa_pod_builder_rectangle(&b, 16384, 16384);
  spa_pod_builder_pop(&b, &choice);
  // Whatever pace the desktop keeps: it sends a picture when the screen changes.
  spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_framerate, 0);
  spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
  spa_pod_builder_fraction(&b, 0, 1);
  spa_pod_builder_fraction(&b, 0, 1);
  spa_pod_builder_fraction(&b, 1000, 1);
  spa_pod_builder_pop(&b, &choice);
  return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
}

// Buffers in the stream. A desktop sends each pointer move in a buffer of its own, taken from
// those it has free, and drops the move when none is (kwin does, silently); we hold one (the
// latest picture) and give the rest back at once, and a still picture goes back too once the
// pointer moves over it (Process). Few, because a buffer whose picture we read keeps the pages
// read mapped in our memory for its next picture: with 16, the same rows were mapped 16 times
// over, and letting them go at every hand-back instead cost more than all the rest of a
// picture's work, in unmapping them and mapping them again. Not fewer than 6: with 4, PipeWire
// now and then never delivered the move after a still picture's buffer went back.
constexpr int32_t StreamBuffers = 6;

// Pointer-only buffers over one held picture before it is copied and its buffer handed back:
// the copy costs more than a picture, and on a screen that keeps changing the first move is
// soon followed by a new picture anyway; by the second the desktop still has buffers free.
constexpr int MovesBeforeCopy = 2;

const spa_pod* BuffersParam(spa_pod_builder& b) {
  spa_pod_frame object{}, choice{};
  spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
  spa_pod_builder_prop(&b, SPA_PARAM_BUFFERS_buffers, 0);
  spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
  spa_pod_builder_int(&b, StreamBuffers);
  spa_pod_builder_int(&b, 2);
  spa_pod_builder_int(&b, StreamBuffers);
  spa_pod_builder_pop(&b, &choice);
  // Memory we can map; no DMA buffers (they would need a GPU to read).
  spa_pod_builder_prop(&b, SPA_PARAM_BUFFERS_dataType, 0);
  spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Flags, 0);
  spa_pod_builder_int(&b, (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr));
  spa_pod_builder_pop(&b, &choice);
  return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
}

const spa_pod* MetaParam(spa_pod_builder& b, uint32_t type, uint32_t size, uint32_t minSize, uint32_t maxSize) {
  spa_pod_frame object{}, choice{};
  spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
  spa_pod_builder_prop(&b, SPA_PARAM_META_type, 0);
  spa_pod_builder_id(&b, type);
  spa_pod_builder_prop(&b, SPA_PARAM_META_size, 0);
  if (minSize == maxSize) {
    spa_pod_builder_int(&b, static_cast<int32_t>(size));
  } else {
    spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Range, 0);
    spa_pod_builder_int(&b, static_cast<int32_t>(size));
    spa_pod_builder_int(&b, static_cast<int32_t>(minSize));
    spa_pod_builder_int(&b, static_cast<int32_t>(maxSize));
    spa_pod_builder_pop(&b, &choice);
  }
  return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
}

// Whether the buffer's picture is the desktop's shared memory, whose pages we may let go of after
// reading them: its contents stay, and a later read maps them again. A private mapping would
// lose them.
bool SharedPicture(const pw_buffer* buffer) {
  const spa_buffer* b = buffer->buffer;
  return b->n_datas >= 1 && b->datas[0].type == SPA_DATA_MemFd && b->datas[0].data != nullptr;
}

// The whole pages within [from, to).
void ReleasePages(const uint8_t* from, const uint8_t* to) {
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t first = (reinterpret_cast<uintptr_t>(from) + page - 1) & ~(page - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(to) & ~(page - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TPipeWireLoop::TPipeWireLoop() {
  InitPipeWire();
  FLoop = pw_loop_new(nullptr);
  if (FLoop == nullptr) throw Exception(std::string("cannot start PipeWire: ") + std::strerror(errno));
  // Entered for good: this thread is the loop's, and iterates it from the event loop.
  pw_loop_enter(FLoop);
}

TPipeWireLoop::~TPipeWireLoop() {
  pw_loop_leave(FLoop);
  pw_loop_destroy(FLoop);
}

int TPipeWireLoop::Fd() const { return pw_loop_get_fd(FLoop); }

void TPipeWireLoop::Iterate() { pw_loop_iterate(FLoop, 0); }

// ---------------------------------------------------------------------------------------------

struct TPipeWireConnection::THooks {
  spa_hook Core{};
  spa_hook Registry{};
};

struct TCoreCallbacks {
  static void Error(void* data, uint32_t id, int, int res, const char* message) {
    static_cast<TPipeWireConnection*>(data)->CoreError(id, res, message);
  }
  static void GlobalRemove(void* data, uint32_t id) { static_cast<TPipeWireConnection*>(data)->FRemoved.push_back(id); }
  static const pw_registry_events& RegistryEvents() {
    static const pw_registry_events events = [] {
      pw_registry_events e{};
      e.version = PW_VERSION_REGISTRY_EVENTS;
      e.global_remove = GlobalRemove;
      return e;
    }();
    return events;
  }
  static const pw_core_events& Events() {
    static const pw_core_events events = [] {
      pw_core_events e{};
      e.version = PW_VERSION_CORE_EVENTS;
      e.error = Error;
      return e;
    }();
    return events;
  }
};

TPipeWireConnection::TPipeWireConnection(TPipeWireLoop& loop, int fd) : FHooks(std::make_unique<THooks>()) {
  // PipeWire locks every buffer's metadata into memory by default, for audio that must never
  // wait on a page fault; for us that would only keep each pointer bitmap resident, read or not.
  // No configuration file either: of the modules a client's loads by default, a stream that
  // only reads needs these three.
  FContext = pw_context_new(loop.Loop(), pw_properties_new("mem.allow-mlock", "false", "config.name", "null", nullptr), 0);
  if (FContext == nullptr) {
    const int error = errno;
    close(fd);
    throw Exception(std::string("cannot start PipeWire: ") + std::strerror(error));
  }
  for (const char* module : {"libpipewire-module-protocol-native", "libpipewire-module-client-node", "libpipewire-module-adapter"}) {
    if (pw_context_load_module(FContext, module, nullptr, nullptr) == nullptr) {
      const int error = errno;
      pw_context_destroy(FContext);
      close(fd);
      throw Exception(std::string("cannot start PipeWire (") + module + "): " + std::strerror(error));
    }
  }
  FCore = pw_context_connect_fd(FContext, fd, nullptr, 0);
  if (FCore == nullptr) {
    const int error = errno;
    pw_context_destroy(FContext);
    throw Exception(std::string("cannot connect to PipeWire through the desktop's portal: ") + std::strerror(error));
  }
  pw_core_add_listener(FCore, &FHooks->Core, &TCoreCallbacks::Events(), this);
  // The nodes the portal let us see go from the registry when the desktop stops casting them.
  FRegistry = pw_core_get_registry(FCore, PW_VERSION_REGISTRY, 0);
  if (FRegistry != nullptr) pw_registry_add_listener(FRegistry, &FHooks->Registry, &TCoreCallbacks::RegistryEvents(), this);
}

TPipeWireConnection::~TPipeWireConnection() {
  if (FRegistry != nullptr) {
    spa_hook_remove(&FHooks->Registry);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(FRegistry));
  }
  spa_hook_remove(&FHooks->Core);
  pw_core_disconnect(FCore);
  pw_context_destroy(FContext);
}

bool TPipeWireConnection::Removed(uint32_t nodeId) const {
  return std::find(FRemoved.begin(), FRemoved.end(), nodeId) != FRemoved.end();
}

void TPipeWireConnection::CoreError(uint32_t id, int res, const char* message) {
  // Errors of single objects reach their streams; one of the core is the connection's.
  if (id != PW_ID_CORE) return;
  FBroken = true;
  FError = message != nullptr && *message != '\0' ? message : std::strerror(-res);
}

// ---------------------------------------------------------------------------------------------

struct TVideoStream::THooks {
  spa_hook Stream{};
};

struct TStreamCallbacks {
  static void StateChanged(void* data, pw_stream_state oldState, pw_stream_state state, const char* error) {
    static_cast<TVideoStream*>(data)->StateChanged(oldState, state, error);
  }
  static void ParamChanged(void* data, uint32_t id, const spa_pod* param) {
    static_cast<TVideoStream*>(data)->ParamChanged(id, param);
  }
  static void RemoveBuffer(void* data, pw_buffer* buffer) { static_cast<TVideoStream*>(data)->RemoveBuffer(buffer); }
  static void Process(void* data) { static_cast<TVideoStream*>(data)->Process(); }
  static const pw_stream_events& Events() {
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = StateChanged;
      e.param_changed = ParamChanged;
      e.remove_buffer = RemoveBuffer;
      e.process = Process;
      return e;
    }();
    return events;
  }
};

TVideoStream::TVideoStream(TPipeWireConnection& connection, uint32_t nodeId)
    : FNodeId(nodeId), FHooks(std::make_unique<THooks>()) {
  pw_properties* properties = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                PW_KEY_MEDIA_ROLE, "Screen", nullptr);
  FStream = pw_stream_new(connection.Core(), "Vizor", properties);
  if (FStream == nullptr) throw Exception(std::string("cannot make a PipeWire stream: ") + std::strerror(errno));
  pw_stream_add_listener(FStream, &FHooks->Stream, &TStreamCallbacks::Events(), this);
  uint8_t memory[1024];
  spa_pod_builder b{};
  spa_pod_builder_init(&b, memory, sizeof(memory));
  const spa_pod* params[] = {EnumFormat(b)};
  const int result = pw_stream_connect(FStream, PW_DIRECTION_INPUT, nodeId,
                                       static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                                       params, 1);
  if (result < 0) {
    spa_hook_remove(&FHooks->Stream);
    pw_stream_destroy(FStream);
    throw Exception("cannot connect to the screen's PipeWire stream " + std::to_string(nodeId) + ": " +
                    std::strerror(-result));
  }
}

TVideoStream::~TVideoStream() {
  FDestroying = true;  // the buffers go now: nothing to keep
  Stop();
}

void TVideoStream::Stop() {
  if (FStream == nullptr) return;
  spa_hook_remove(&FHooks->Stream);
  if (FHeld != nullptr && !FDestroying) RemoveBuffer(FHeld);  // the picture stays
  FHeld = nullptr;  // goes back with the stream
  pw_stream_destroy(FStream);
  FStream = nullptr;
  End("stopped");
}

TFrameView TVideoStream::Frame() const { return FHeld != nullptr ? FHeldView : FKeptView; }

void TVideoStream::End(std::string reason) {
  if (FEnded) return;
  FEnded = true;
  FEndReason = std::move(reason);
}

void TVideoStream::StateChanged(int oldState, int state, const char* error) {
  if (state == PW_STREAM_STATE_ERROR) {
    End(error != nullptr && *error != '\0' ? error : "the stream failed");
  } else if (state == PW_STREAM_STATE_UNCONNECTED && oldState != PW_STREAM_STATE_UNCONNECTED) {
    End(error != nullptr && *error != '\0' ? error : "the stream was disconnected");
  }
}

void TVideoStream::ParamChanged(uint32_t id, const spa_pod* param) {
  if (param == nullptr || id != SPA_PARAM_Format) return;
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) < 0) return;
  const bool sane = info.size.width <= MaxPictureSide && info.size.height <= MaxPictureSide;
  FWidth = sane ? static_cast<int32_t>(info.size.width) : 0;
  FHeight = sane ? static_cast<int32_t>(info.size.height) : 0;
  FRedFirst = info.format == SPA_VIDEO_FORMAT_RGBx || info.format == SPA_VIDEO_FORMAT_RGBA;

  uint8_t memory[1024];
  spa_pod_builder b{};
  spa_pod_builder_init(&b, memory, sizeof(memory));
  const spa_pod* params[] = {
      BuffersParam(b),
      MetaParam(b, SPA_META_Header, sizeof(spa_meta_header), sizeof(spa_meta_header), sizeof(spa_meta_header)),
      MetaParam(b, SPA_META_Cursor, CursorMetaSize(64, 64), CursorMetaSize(1, 1), CursorMetaSize(1024, 1024)),
  };
  pw_stream_update_params(FStream, params, 3);
}

void TVideoStream::RemoveBuffer(pw_buffer* buffer) {
  if (buffer != FHeld) return;
  FHeld = nullptr;
  if (FDestroying) return;
  // The buffer goes (the stream ends, or the format changes): keep its picture.
  KeepCopy();
}

void TVideoStream::KeepCopy() {
  const TFrameView& view = FHeldView;
  const size_t size = static_cast<size_t>(view.Stride) * static_cast<size_t>(view.Height - 1) + static_cast<size_t>(view.Width) * 4;
  // Not zeroed first: the copy writes every byte a reader reads.
  FKept.reset(new uint8_t[static_cast<size_t>(view.Stride) * static_cast<size_t>(view.Height)]);
  // A slice at a time, each let go once copied: the desktop's pages and our copy are not both
  // resident in full.
  const bool release = FHeld != nullptr && SharedPicture(FHeld);
  constexpr size_t Slice = size_t{1} << 20;
  for (size_t done = 0; done < size; done += Slice) {
    const size_t part = std::min(Slice, size - done);
    std::memcpy(FKept.get() + done, view.Data + done, part);
    if (release) ReleasePages(view.Data + done, view.Data + done + part);
  }
  FKeptView = view;
  FKeptView.Data = FKept.get();
}

void TVideoStream::HandBack() {
  if (FHeld == nullptr) return;
  pw_stream_queue_buffer(FStream, FHeld);
  FHeld = nullptr;
}

void TVideoStream::TakeCursor(pw_buffer* buffer) {
  auto* cursor = static_cast<spa_meta_cursor*>(
      spa_buffer_find_meta_data(buffer->buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
  if (cursor == nullptr) return;
  const TStreamCursor before = FCursor;
  FCursor.Known = true;
  // Read once: the compositor's memory may change under us.
  const uint32_t id = ReadOnce(cursor->id);
  const int32_t x = ReadOnce(cursor->position.x);
  const int32_t y = ReadOnce(cursor->position.y);
  // Id 0: hidden, or on another monitor; so is a position off this stream's picture (KDE sends
  // -1,-1 for that). The position is the pointer itself, the hotspot.
  FCursor.Visible = id != 0 && FWidth > 0 && FHeight > 0 && x >= 0 && y >= 0 && x < FWidth &&
                    y < FHeight;
  if (FCursor.Visible) {
    FCursor.X = x;
    FCursor.Y = y;
  }
  FCursor.Sequence = ++GCursorSequence;
  if (!before.Known || before.Visible != FCursor.Visible || before.X != FCursor.X || before.Y != FCursor.Y) {
    ++FCounters.PointerMoves;
  }
}

std::optional<TFrameView> TVideoStream::Picture(pw_buffer* buffer) const {
  const spa_buffer* b = buffer->buffer;
  if (b->n_datas < 1 || FWidth <= 0 || FHeight <= 0) return std::nullopt;
  const spa_data& d = b->datas[0];
  if (d.data == nullptr || d.chunk == nullptr) return std::nullopt;
  // The chunk lives in the compositor's memory: its numbers are copied once, then checked, then
  // used, so that what was checked is what is used.
  const uint32_t size = ReadOnce(d.chunk->size);
  const uint32_t offset = ReadOnce(d.chunk->offset);
  const int32_t chunkStride = ReadOnce(d.chunk->stride);
  const int32_t flags = ReadOnce(d.chunk->flags);
  // Metadata only: size 0, flagged corrupted. The last picture stays.
  if (size == 0 || (flags & SPA_CHUNK_FLAG_CORRUPTED) != 0) return std::nullopt;
  auto* header = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(b, SPA_META_Header, sizeof(spa_meta_header)));
  if (header != nullptr && (ReadOnce(header->flags) & SPA_META_HEADER_FLAG_CORRUPTED) != 0) return std::nullopt;
  const int64_t stride = chunkStride > 0 ? chunkStride : int64_t{FWidth} * 4;
  const int64_t needed = stride * (FHeight - 1) + int64_t{FWidth} * 4;
  if (stride < int64_t{FWidth} * 4 || int64_t{offset} + needed > int64_t{d.maxsize}) return std::nullopt;
  return TFrameView{static_cast<const uint8_t*>(d.data) + offset, FWidth, FHeight, static_cast<int32_t>(stride), FRedFirst};
}

void TVideoStream::Process() {
  // Everything queued since the last round: the newest picture is kept, every buffer's pointer
  // metadata is read in order, and the rest goes straight back.
  pw_buffer* newest = nullptr;
  TFrameView newestView;
  int pointerOnly = 0;
  while (pw_buffer* buffer = pw_stream_dequeue_buffer(FStream)) {
    ++FCounters.Buffers;
    TakeCursor(buffer);
    const std::optional<TFrameView> picture = Picture(buffer);
    if (!picture) {
      ++FCounters.CursorBuffers;
      ++pointerOnly;
      pw_stream_queue_buffer(FStream, buffer);
      continue;
    }
    ++FCounters.FrameBuffers;
    if (newest != nullptr) pw_stream_queue_buffer(FStream, newest);
    newest = buffer;
    newestView = *picture;
  }
  if (newest != nullptr) {
    HandBack();
    FHeld = newest;
    FHeldView = newestView;
    FKept.reset();
    FKeptView = TFrameView{};
    FMovesOverHeld = 0;
    ++FFrameSerial;
  } else if (FHeld != nullptr && (FMovesOverHeld += pointerOnly) >= MovesBeforeCopy) {
    // The pointer moves over a still picture. While we hold a buffer kwin gets none of the
    // others back (measured: with 16 buffers, the 16th move of a still screen never came), so
    // its picture is copied and the buffer goes back; the pointer's next moves find buffers free.
    KeepCopy();
    HandBack();
  }
}
