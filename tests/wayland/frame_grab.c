// A PipeWire screencast consumer for the tests: what the compositor streams, independently of
// Vizor. Connects to a portal's remote (--fd, from OpenPipeWireRemote) or to the user's own
// PipeWire (a node of org.gnome.Mutter.ScreenCast), takes BGRx/BGRA in mapped shm buffers with
// the header and cursor metas, and reports on standard output, a line each:
//   format W H          the negotiated size
//   frame N             video frame N (from 1) is in --out (a P6 PPM, replaced atomically)
//   cursor X Y          the cursor metadata's position changed (monitor pixels)
//   cursor hidden       the cursor metadata says hidden (id 0)
//   ended               the stream went away (the producer closed it, or the remote did)
// usage: vizor_frame_grab --node ID [--fd N] [--out FILE.ppm] [--frames N] [--seconds S]
// Exit code: 0 after --frames frames or at the end of the stream, 3 when --seconds passed first.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>

// mutter 43 offers the cursor meta at exactly this size (384 x 384 bitmaps); the range asked for
// must include it or no cursor meta comes at all.
#define CURSOR_META_SIZE(w, h) \
  (sizeof(struct spa_meta_cursor) + sizeof(struct spa_meta_bitmap) + (size_t)(w) * (h) * 4)

struct grab {
  struct pw_main_loop* loop;
  struct pw_stream* stream;
  struct spa_hook stream_listener;
  struct pw_core* core;
  struct spa_hook core_listener;
  struct pw_registry* registry;
  struct spa_hook registry_listener;
  uint32_t node;
  struct spa_video_info_raw format;
  const char* out;
  unsigned frames_wanted, frames;
  int cursor_known, cursor_hidden;
  int32_t cursor_x, cursor_y;
  int ended, connected;
  int exit_code;
};

static void write_frame(struct grab* g, const uint8_t* data, int32_t stride) {
  const uint32_t w = g->format.size.width, h = g->format.size.height;
  char tmp[4096];
  snprintf(tmp, sizeof tmp, "%s.tmp", g->out);
  FILE* f = fopen(tmp, "wb");
  if (f == NULL) {
    perror(tmp);
    return;
  }
  fprintf(f, "P6\n%u %u\n255\n", w, h);
  const int rgb = g->format.format == SPA_VIDEO_FORMAT_RGBx || g->format.format == SPA_VIDEO_FORMAT_RGBA;
  uint8_t* row = malloc((size_t)w * 3);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* s = data + (size_t)y * (size_t)stride;
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = s + (size_t)x * 4;
      row[x * 3] = rgb ? p[0] : p[2];
      row[x * 3 + 1] = p[1];
      row[x * 3 + 2] = rgb ? p[2] : p[0];
    }
    fwrite(row, 1, (size_t)w * 3, f);
  }
  free(row);
  fclose(f);
  rename(tmp, g->out);
}

static void on_process(void* data) {
  struct grab* g = data;
  struct pw_buffer* b;
  while ((b = pw_stream_dequeue_buffer(g->stream)) != NULL) {
    struct spa_buffer* buf = b->buffer;
    struct spa_data* d = &buf->datas[0];
    struct spa_meta_cursor* cursor = spa_buffer_find_meta_data(buf, SPA_META_Cursor, sizeof(*cursor));
    if (cursor != NULL) {
      if (spa_meta_cursor_is_valid(cursor)) {
        if (!g->cursor_known || g->cursor_hidden || cursor->position.x != g->cursor_x ||
            cursor->position.y != g->cursor_y) {
          g->cursor_known = 1;
          g->cursor_hidden = 0;
          g->cursor_x = cursor->position.x;
          g->cursor_y = cursor->position.y;
          printf("cursor %d %d\n", g->cursor_x, g->cursor_y);
        }
      } else if (!g->cursor_known || !g->cursor_hidden) {
        g->cursor_known = 1;
        g->cursor_hidden = 1;
        printf("cursor hidden\n");
      }
    }
    // Buffers with no size (flagged corrupted) carry only the cursor: the last frame stays.
    const int video = d->data != NULL && d->chunk->size > 0 && !(d->chunk->flags & SPA_CHUNK_FLAG_CORRUPTED);
    if (video && g->format.size.width > 0) {
      int32_t stride = d->chunk->stride > 0 ? d->chunk->stride : (int32_t)g->format.size.width * 4;
      const size_t need = (size_t)stride * g->format.size.height;
      const uint32_t offset = d->chunk->offset % d->maxsize;
      if (offset + need <= d->maxsize) {
        ++g->frames;
        if (g->out != NULL) write_frame(g, (const uint8_t*)d->data + offset, stride);
        printf("frame %u\n", g->frames);
      }
    }
    pw_stream_queue_buffer(g->stream, b);
  }
  fflush(stdout);
  if (g->frames_wanted > 0 && g->frames >= g->frames_wanted) {
    g->exit_code = 0;
    pw_main_loop_quit(g->loop);
  }
}

static void on_param_changed(void* data, uint32_t id, const struct spa_pod* param) {
  struct grab* g = data;
  if (param == NULL || id != SPA_PARAM_Format) return;
  if (spa_format_video_raw_parse(param, &g->format) < 0) return;
  printf("format %u %u\n", g->format.size.width, g->format.size.height);
  fflush(stdout);
  uint8_t buffer[1024];
  struct spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const struct spa_pod* params[3];
  params[0] = spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)));
  params[1] = spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                         SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
                                         SPA_POD_Int(sizeof(struct spa_meta_header)));
  params[2] = spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
      SPA_PARAM_META_size,
      SPA_POD_CHOICE_RANGE_Int(CURSOR_META_SIZE(64, 64), CURSOR_META_SIZE(1, 1), CURSOR_META_SIZE(512, 512)));
  pw_stream_update_params(g->stream, params, 3);
}

static void end_stream(struct grab* g, const char* why) {
  if (g->ended) return;
  g->ended = 1;
  printf("ended\n");
  fflush(stdout);
  fprintf(stderr, "frame_grab: stream ended: %s\n", why);
  g->exit_code = 0;
  pw_main_loop_quit(g->loop);
}

static void on_state_changed(void* data, enum pw_stream_state old, enum pw_stream_state state, const char* error) {
  struct grab* g = data;
  fprintf(stderr, "frame_grab: stream %s -> %s\n", pw_stream_state_as_string(old), pw_stream_state_as_string(state));
  if (state == PW_STREAM_STATE_STREAMING || state == PW_STREAM_STATE_PAUSED) g->connected = 1;
  if (state == PW_STREAM_STATE_ERROR) end_stream(g, error != NULL ? error : "error");
  // Once linked, a stream back to unconnected has lost its producer.
  if (state == PW_STREAM_STATE_UNCONNECTED && g->connected) end_stream(g, "unconnected");
}

static const struct pw_stream_events stream_events = {
    PW_VERSION_STREAM_EVENTS,
    .state_changed = on_state_changed,
    .param_changed = on_param_changed,
    .process = on_process,
};

static void on_core_error(void* data, uint32_t id, int seq, int res, const char* message) {
  struct grab* g = data;
  (void)seq;
  fprintf(stderr, "frame_grab: error on %u: %s (%s)\n", id, message, spa_strerror(res));
  if (id == PW_ID_CORE || res == -ENOENT) end_stream(g, message);
}
static const struct pw_core_events core_events = {PW_VERSION_CORE_EVENTS, .error = on_core_error};

// A stream whose producer went only pauses: the end shows as the node leaving the registry.
static void on_global_remove(void* data, uint32_t id) {
  struct grab* g = data;
  if (id == g->node) end_stream(g, "the node was removed");
}
static const struct pw_registry_events registry_events = {PW_VERSION_REGISTRY_EVENTS,
                                                          .global_remove = on_global_remove};

static void on_timeout(void* data, uint64_t expirations) {
  struct grab* g = data;
  (void)expirations;
  g->exit_code = 3;
  pw_main_loop_quit(g->loop);
}

static void on_signal(void* data, int signal_number) {
  struct grab* g = data;
  (void)signal_number;
  pw_main_loop_quit(g->loop);
}

int main(int argc, char** argv) {
  struct grab g = {0};
  int fd = -1;
  uint32_t node = SPA_ID_INVALID;
  double seconds = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--fd") == 0 && i + 1 < argc) fd = atoi(argv[++i]);
    else if (strcmp(argv[i], "--node") == 0 && i + 1 < argc) node = (uint32_t)strtoul(argv[++i], NULL, 10);
    else if (strcmp(argv[i], "--out") == 0 && i + 1 < argc) g.out = argv[++i];
    else if (strcmp(argv[i], "--frames") == 0 && i + 1 < argc) g.frames_wanted = (unsigned)atoi(argv[++i]);
    else if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = atof(argv[++i]);
    else {
      fprintf(stderr, "usage: %s --node ID [--fd N] [--out FILE.ppm] [--frames N] [--seconds S]\n", argv[0]);
      return 2;
    }
  }
  if (node == SPA_ID_INVALID) {
    fprintf(stderr, "frame_grab: --node is needed\n");
    return 2;
  }
  pw_init(&argc, &argv);
  g.loop = pw_main_loop_new(NULL);
  struct pw_loop* loop = pw_main_loop_get_loop(g.loop);
  pw_loop_add_signal(loop, SIGINT, on_signal, &g);
  pw_loop_add_signal(loop, SIGTERM, on_signal, &g);
  struct pw_context* context = pw_context_new(loop, NULL, 0);
  g.core = fd >= 0 ? pw_context_connect_fd(context, fd, NULL, 0) : pw_context_connect(context, NULL, 0);
  if (g.core == NULL) {
    fprintf(stderr, "frame_grab: cannot connect to PipeWire\n");
    return 1;
  }
  pw_core_add_listener(g.core, &g.core_listener, &core_events, &g);
  g.node = node;
  g.registry = pw_core_get_registry(g.core, PW_VERSION_REGISTRY, 0);
  pw_registry_add_listener(g.registry, &g.registry_listener, &registry_events, &g);
  g.stream = pw_stream_new(g.core, "vizor-frame-grab",
                           pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_MEDIA_ROLE, "Screen", NULL));
  pw_stream_add_listener(g.stream, &g.stream_listener, &stream_events, &g);

  uint8_t buffer[1024];
  struct spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const struct spa_pod* params[1];
  params[0] = spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size,
      SPA_POD_CHOICE_RANGE_Rectangle(&SPA_RECTANGLE(1280, 1024), &SPA_RECTANGLE(1, 1),
                                     &SPA_RECTANGLE(16384, 16384)),
      SPA_FORMAT_VIDEO_framerate,
      SPA_POD_CHOICE_RANGE_Fraction(&SPA_FRACTION(0, 1), &SPA_FRACTION(0, 1), &SPA_FRACTION(1000, 1)));
  const int r = pw_stream_connect(g.stream, PW_DIRECTION_INPUT, node,
                                  PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS, params, 1);
  if (r < 0) {
    fprintf(stderr, "frame_grab: cannot connect the stream: %s\n", spa_strerror(r));
    return 1;
  }
  if (seconds > 0) {
    struct spa_source* timer = pw_loop_add_timer(loop, on_timeout, &g);
    struct timespec when = {(time_t)seconds, (long)((seconds - (double)(time_t)seconds) * 1e9)};
    pw_loop_update_timer(loop, timer, &when, NULL, false);
  }
  g.exit_code = 0;
  pw_main_loop_run(g.loop);
  g.ended = 1;  // our own disconnect below is no end of the stream
  fflush(stdout);
  pw_stream_destroy(g.stream);
  pw_proxy_destroy((struct pw_proxy*)g.registry);
  pw_core_disconnect(g.core);
  pw_context_destroy(context);
  pw_main_loop_destroy(g.loop);
  pw_deinit();
  return g.exit_code;
}
