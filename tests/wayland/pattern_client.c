// A native Wayland client for the tests: one fullscreen (or maximized) toplevel on wl_shm that
// shows the coordinate pattern of the X tests (tests/support CoordinateColour: 0x00BBGGRR =
// (y + 1) << 12 | (x + 1), x and y in global screen pixels) or one solid colour. Fullscreen
// puts its pixels at known screen positions: the output's own.
//
// usage: vizor_pattern_client [--colour RRGGBB] [--output N] [--maximized] [--title TEXT]
//                             [--buffer-scale N]
// --buffer-scale N draws N x N buffer pixels to a surface pixel, the pattern's x and y counting
// buffer pixels from the output's position times N: on a monitor at scale N each device pixel
// has a colour of its own. N = 0: the scale the output says it has.
// Prints "shown X Y W H" (the output's position, the buffer's size) once the compositor has
// shown the first buffer, then "active" or "inactive" whenever the compositor makes it the
// focused window or takes that away, and runs until it is ended. SIGUSR1 commits the same picture again,
// damaged all over: the compositor repaints, and a screencast of a still screen gets a frame.
#define _GNU_SOURCE  // memfd_create
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <wayland-client.h>

#include "xdg-shell-client-protocol.h"

#define MAX_OUTPUTS 8

struct output {
  struct wl_output* output;
  int32_t x, y;
  int32_t scale;
};

struct client {
  struct wl_compositor* compositor;
  struct wl_shm* shm;
  struct xdg_wm_base* wm_base;
  struct output outputs[MAX_OUTPUTS];
  int output_count;
  struct wl_surface* surface;
  struct xdg_surface* xdg_surface;
  struct xdg_toplevel* toplevel;
  struct wl_buffer* buffer;
  int32_t width, height;              // of the buffer attached
  int32_t pending_width, pending_height;  // of the last configure
  int configured;
  int shown;
  int active;           // -1 until the first configure says
  int chosen;           // the output index asked for
  int solid;            // 1: one colour; 0: the pattern
  uint32_t colour;      // 0xRRGGBB for wl_shm's XRGB8888
  int32_t buffer_scale;
};

static void fail(const char* what) {
  fprintf(stderr, "pattern_client: %s: %s\n", what, strerror(errno));
  exit(1);
}

static uint32_t pattern_pixel(int32_t x, int32_t y) {
  const uint32_t bgr = (uint32_t)(y + 1) << 12 | (uint32_t)(x + 1);
  return (bgr & 0xFF) << 16 | (bgr & 0xFF00) | (bgr >> 16 & 0xFF);
}

static void buffer_release(void* data, struct wl_buffer* buffer) {
  (void)data;
  (void)buffer;
}
static const struct wl_buffer_listener buffer_listener = {.release = buffer_release};

static void output_geometry(void* data, struct wl_output* output, int32_t x, int32_t y, int32_t pw, int32_t ph,
                            int32_t subpixel, const char* make, const char* model, int32_t transform) {
  struct client* c = data;
  (void)pw, (void)ph, (void)subpixel, (void)make, (void)model, (void)transform;
  for (int i = 0; i < c->output_count; ++i) {
    if (c->outputs[i].output == output) c->outputs[i].x = x, c->outputs[i].y = y;
  }
}
static void output_mode(void* data, struct wl_output* output, uint32_t flags, int32_t w, int32_t h, int32_t r) {
  (void)data, (void)output, (void)flags, (void)w, (void)h, (void)r;
}
static void output_done(void* data, struct wl_output* output) { (void)data, (void)output; }
static void output_scale(void* data, struct wl_output* output, int32_t factor) {
  struct client* c = data;
  for (int i = 0; i < c->output_count; ++i) {
    if (c->outputs[i].output == output) c->outputs[i].scale = factor;
  }
}
// Bound at versions that send none of the newer events; designated, the listeners say so.
static const struct wl_output_listener output_listener = {
    .geometry = output_geometry, .mode = output_mode, .done = output_done, .scale = output_scale};

static void wm_base_ping(void* data, struct xdg_wm_base* wm_base, uint32_t serial) {
  (void)data;
  xdg_wm_base_pong(wm_base, serial);
}
static const struct xdg_wm_base_listener wm_base_listener = {.ping = wm_base_ping};

static void registry_global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                            uint32_t version) {
  struct client* c = data;
  (void)version;
  if (strcmp(interface, wl_compositor_interface.name) == 0) {
    c->compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 4);
  } else if (strcmp(interface, wl_shm_interface.name) == 0) {
    c->shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
  } else if (strcmp(interface, xdg_wm_base_interface.name) == 0) {
    c->wm_base = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
    xdg_wm_base_add_listener(c->wm_base, &wm_base_listener, c);
  } else if (strcmp(interface, wl_output_interface.name) == 0 && c->output_count < MAX_OUTPUTS) {
    struct output* o = &c->outputs[c->output_count++];
    o->scale = 1;
    o->output = wl_registry_bind(registry, name, &wl_output_interface, 2);
    wl_output_add_listener(o->output, &output_listener, c);
  }
}
static void registry_global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data, (void)registry, (void)name;
}
static const struct wl_registry_listener registry_listener = {.global = registry_global,
                                                               .global_remove = registry_global_remove};

// A new buffer of the configured size, filled, attached and committed.
static void draw(struct client* c) {
  const int32_t scale = c->buffer_scale;
  const int32_t width = c->pending_width * scale, height = c->pending_height * scale;
  const int32_t stride = width * 4;
  const size_t size = (size_t)stride * (size_t)height;
  const int fd = memfd_create("vizor-pattern", MFD_CLOEXEC);
  if (fd < 0) fail("memfd_create");
  if (ftruncate(fd, (off_t)size) < 0) fail("ftruncate");
  uint32_t* pixels = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) fail("mmap");
  const struct output* o = &c->outputs[c->chosen];
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      pixels[(size_t)y * (size_t)width + (size_t)x] =
          c->solid ? c->colour : pattern_pixel(o->x * scale + x, o->y * scale + y);
    }
  }
  munmap(pixels, size);
  struct wl_shm_pool* pool = wl_shm_create_pool(c->shm, fd, (int32_t)size);
  struct wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
  wl_buffer_add_listener(buffer, &buffer_listener, c);
  wl_shm_pool_destroy(pool);
  close(fd);
  if (c->buffer != NULL) wl_buffer_destroy(c->buffer);
  c->buffer = buffer;
  c->width = width;
  c->height = height;
  wl_surface_set_buffer_scale(c->surface, scale);
  wl_surface_attach(c->surface, buffer, 0, 0);
  wl_surface_damage(c->surface, 0, 0, width, height);
}

static void frame_done(void* data, struct wl_callback* callback, uint32_t time) {
  struct client* c = data;
  (void)time;
  wl_callback_destroy(callback);
  if (c->shown) return;
  c->shown = 1;
  const struct output* o = &c->outputs[c->chosen];
  printf("shown %d %d %d %d\n", o->x, o->y, c->width, c->height);
  fflush(stdout);
}
static const struct wl_callback_listener frame_listener = {.done = frame_done};

static void xdg_surface_configure(void* data, struct xdg_surface* xdg_surface, uint32_t serial) {
  struct client* c = data;
  xdg_surface_ack_configure(xdg_surface, serial);
  if (c->pending_width <= 0 || c->pending_height <= 0) return;  // the size comes in a later configure
  if (c->buffer != NULL && c->pending_width * c->buffer_scale == c->width &&
      c->pending_height * c->buffer_scale == c->height) {
    wl_surface_commit(c->surface);
    return;
  }
  draw(c);
  if (!c->shown) {
    struct wl_callback* callback = wl_surface_frame(c->surface);
    wl_callback_add_listener(callback, &frame_listener, c);
  }
  wl_surface_commit(c->surface);
  c->configured = 1;
}
static const struct xdg_surface_listener xdg_surface_listener = {.configure = xdg_surface_configure};

static void toplevel_configure(void* data, struct xdg_toplevel* toplevel, int32_t width, int32_t height,
                               struct wl_array* states) {
  struct client* c = data;
  (void)toplevel;
  if (width > 0 && height > 0) c->pending_width = width, c->pending_height = height;
  int active = 0;
  const uint32_t* state;
  wl_array_for_each(state, states) {
    if (*state == XDG_TOPLEVEL_STATE_ACTIVATED) active = 1;
  }
  if (active != c->active) {
    c->active = active;
    printf("%s\n", active ? "active" : "inactive");
    fflush(stdout);
  }
}
static void toplevel_close(void* data, struct xdg_toplevel* toplevel) {
  (void)data, (void)toplevel;
  exit(0);
}
static const struct xdg_toplevel_listener toplevel_listener = {.configure = toplevel_configure,
                                                               .close = toplevel_close};

int main(int argc, char** argv) {
  struct client c = {0};
  c.active = -1;
  c.buffer_scale = 1;
  int maximized = 0;
  const char* title = "vizor test pattern";
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--colour") == 0 && i + 1 < argc) {
      c.solid = 1;
      c.colour = (uint32_t)strtoul(argv[++i], NULL, 16);
    } else if (strcmp(argv[i], "--output") == 0 && i + 1 < argc) {
      c.chosen = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--maximized") == 0) {
      maximized = 1;
    } else if (strcmp(argv[i], "--title") == 0 && i + 1 < argc) {
      title = argv[++i];
    } else if (strcmp(argv[i], "--buffer-scale") == 0 && i + 1 < argc && atoi(argv[i + 1]) >= 0) {
      c.buffer_scale = atoi(argv[++i]);
    } else {
      fprintf(stderr, "usage: %s [--colour RRGGBB] [--output N] [--maximized] [--title TEXT] [--buffer-scale N]\n",
              argv[0]);
      return 2;
    }
  }
  struct wl_display* display = wl_display_connect(NULL);
  if (display == NULL) fail("cannot connect to the Wayland display");
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, &c);
  wl_display_roundtrip(display);  // the globals
  wl_display_roundtrip(display);  // the outputs' geometry
  if (c.compositor == NULL || c.shm == NULL || c.wm_base == NULL) {
    fprintf(stderr, "pattern_client: the compositor lacks wl_compositor, wl_shm or xdg_wm_base\n");
    return 1;
  }
  if (c.chosen < 0 || c.chosen >= c.output_count) {
    fprintf(stderr, "pattern_client: no output %d (there are %d)\n", c.chosen, c.output_count);
    return 1;
  }
  if (c.buffer_scale == 0) c.buffer_scale = c.outputs[c.chosen].scale > 0 ? c.outputs[c.chosen].scale : 1;
  c.surface = wl_compositor_create_surface(c.compositor);
  c.xdg_surface = xdg_wm_base_get_xdg_surface(c.wm_base, c.surface);
  xdg_surface_add_listener(c.xdg_surface, &xdg_surface_listener, &c);
  c.toplevel = xdg_surface_get_toplevel(c.xdg_surface);
  xdg_toplevel_add_listener(c.toplevel, &toplevel_listener, &c);
  xdg_toplevel_set_title(c.toplevel, title);
  xdg_toplevel_set_app_id(c.toplevel, "vizor-test-pattern");
  if (maximized) xdg_toplevel_set_maximized(c.toplevel);
  else xdg_toplevel_set_fullscreen(c.toplevel, c.outputs[c.chosen].output);
  wl_surface_commit(c.surface);

  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, NULL);
  const int signals = signalfd(-1, &usr1, SFD_CLOEXEC);
  if (signals < 0) fail("signalfd");
  for (;;) {
    while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
    wl_display_flush(display);
    struct pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {signals, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      wl_display_cancel_read(display);
      if (errno == EINTR) continue;
      fail("poll");
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (wl_display_read_events(display) < 0) break;
    } else {
      wl_display_cancel_read(display);
    }
    if (wl_display_dispatch_pending(display) < 0) break;
    if (fds[1].revents & POLLIN) {
      struct signalfd_siginfo info;
      if (read(signals, &info, sizeof info) != (ssize_t)sizeof info) fail("read signalfd");
      if (c.buffer != NULL) {
        wl_surface_attach(c.surface, c.buffer, 0, 0);
        wl_surface_damage(c.surface, 0, 0, c.width, c.height);
        wl_surface_commit(c.surface);
      }
    }
  }
  fprintf(stderr, "pattern_client: the connection to the compositor ended\n");
  return 1;
}
