// The one privileged Wayland client of the KDE test session. kwin offers its screencast, fake
// input and window management interfaces only to a program whose executable a desktop file
// grants them (X-KDE-Wayland-Interfaces; kde_session_inside.sh writes it with this binary's
// path as Exec), so every request that needs them goes through here: a script cannot be granted,
// its executable is the interpreter.
//
//   vizor_kde_helper window APP_ID INDEX POINTER_MODE
//       Casts the INDEX-th window (by its left edge) with that app id: prints "stream X Y W H"
//       (its place on the screen), then "node N" once kwin has made the PipeWire stream, and
//       keeps it until standard input closes or SIGTERM comes ("closed" if kwin ends it first).
//       POINTER_MODE as the portal's cursor modes: 1 hidden, 2 embedded, 4 metadata.
//   vizor_kde_helper windows
//       The windows, bottom to top: "window PID STATE X Y W H APP_ID" (STATE: kwin's bits).
//   vizor_kde_helper pointer
//       The compositor's pointer, a command a line on standard input, as the GNOME session's
//       remote_pointer.py takes them: "move X Y", "press", "release", "click X Y", "quit";
//       each answered "ok" once kwin has taken it, or "error TEXT". "ready" first.
// Exit 3: kwin did not offer the interface (no grant).
#define _GNU_SOURCE
#include <errno.h>
#include <stdarg.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <wayland-client.h>

#include "fake-input-client-protocol.h"
#include "plasma-window-management-client-protocol.h"
#include "zkde-screencast-unstable-v1-client-protocol.h"

static struct zkde_screencast_unstable_v1* screencast;
static struct org_kde_kwin_fake_input* fake_input;
static struct org_kde_plasma_window_management* management;

// ---- the windows kwin reports ---------------------------------------------------------------

#define MAX_WINDOWS 64

struct window {
  struct org_kde_plasma_window* proxy;
  char uuid[64];
  char app_id[128];
  uint32_t pid, state;
  int32_t x, y, width, height;
  int mapped;
};
static struct window windows[MAX_WINDOWS];
static int window_count;
static char stacking[4096];  // uuids, bottom to top, separated by ';'

static void on_title(void* data, struct org_kde_plasma_window* w, const char* title) {}
static void on_app_id(void* data, struct org_kde_plasma_window* w, const char* app_id) {
  snprintf(((struct window*)data)->app_id, sizeof ((struct window*)data)->app_id, "%s", app_id);
}
static void on_state(void* data, struct org_kde_plasma_window* w, uint32_t state) { ((struct window*)data)->state = state; }
static void on_desktop(void* data, struct org_kde_plasma_window* w, int32_t number) {}
static void on_icon_name(void* data, struct org_kde_plasma_window* w, const char* name) {}
static void on_unmapped(void* data, struct org_kde_plasma_window* w) { ((struct window*)data)->mapped = 0; }
static void on_initial_state(void* data, struct org_kde_plasma_window* w) {}
static void on_parent(void* data, struct org_kde_plasma_window* w, struct org_kde_plasma_window* parent) {}
static void on_geometry(void* data, struct org_kde_plasma_window* w, int32_t x, int32_t y, uint32_t width, uint32_t height) {
  struct window* window = data;
  window->x = x;
  window->y = y;
  window->width = (int32_t)width;
  window->height = (int32_t)height;
}
static void on_icon(void* data, struct org_kde_plasma_window* w) {}
static void on_pid(void* data, struct org_kde_plasma_window* w, uint32_t pid) { ((struct window*)data)->pid = pid; }
static void on_desktop_entered(void* data, struct org_kde_plasma_window* w, const char* id) {}
static void on_desktop_left(void* data, struct org_kde_plasma_window* w, const char* id) {}
static void on_menu(void* data, struct org_kde_plasma_window* w, const char* service, const char* path) {}
static void on_activity_entered(void* data, struct org_kde_plasma_window* w, const char* id) {}
static void on_activity_left(void* data, struct org_kde_plasma_window* w, const char* id) {}
static void on_resource_name(void* data, struct org_kde_plasma_window* w, const char* name) {}
static const struct org_kde_plasma_window_listener window_listener = {
    on_title,       on_app_id,   on_state,         on_desktop,       on_icon_name, on_unmapped,
    on_initial_state, on_parent, on_geometry,      on_icon,          on_pid,       on_desktop_entered,
    on_desktop_left, on_menu,    on_activity_entered, on_activity_left, on_resource_name};

static void on_show_desktop(void* data, struct org_kde_plasma_window_management* m, uint32_t state) {}
static void on_window(void* data, struct org_kde_plasma_window_management* m, uint32_t id) {}
static void on_stacking(void* data, struct org_kde_plasma_window_management* m, struct wl_array* ids) {}
static void on_stacking_uuid(void* data, struct org_kde_plasma_window_management* m, const char* uuids) {
  snprintf(stacking, sizeof stacking, "%s", uuids);
}
static void on_window_with_uuid(void* data, struct org_kde_plasma_window_management* m, uint32_t id, const char* uuid) {
  if (window_count == MAX_WINDOWS) return;
  struct window* window = &windows[window_count++];
  snprintf(window->uuid, sizeof window->uuid, "%s", uuid);
  window->mapped = 1;
  window->proxy = org_kde_plasma_window_management_get_window_by_uuid(m, uuid);
  org_kde_plasma_window_add_listener(window->proxy, &window_listener, window);
}
static const struct org_kde_plasma_window_management_listener management_listener = {
    on_show_desktop, on_window, on_stacking, on_stacking_uuid, on_window_with_uuid};

// ---- the globals ----------------------------------------------------------------------------

static uint32_t at_most(uint32_t offered, uint32_t known) { return offered < known ? offered : known; }

static void on_global(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  const int want_windows = data != NULL;
  if (strcmp(interface, zkde_screencast_unstable_v1_interface.name) == 0) {
    screencast = wl_registry_bind(registry, name, &zkde_screencast_unstable_v1_interface, at_most(version, 3));
  } else if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0) {
    fake_input = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, at_most(version, 4));
  } else if (want_windows && strcmp(interface, org_kde_plasma_window_management_interface.name) == 0 && version >= 13) {
    // Bound only when needed: kwin then tells us of every window.
    management = wl_registry_bind(registry, name, &org_kde_plasma_window_management_interface, at_most(version, 16));
    org_kde_plasma_window_management_add_listener(management, &management_listener, NULL);
  }
}
static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name) {}
static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

static int say(const char* format, ...) __attribute__((format(printf, 1, 2)));
static int say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  putchar('\n');
  return fflush(stdout);
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// ---- window: one stream ---------------------------------------------------------------------

static int stream_done, stream_failed;

static void on_closed(void* data, struct zkde_screencast_stream_unstable_v1* s) {
  say("closed");
  stream_done = 1;
}
static void on_created(void* data, struct zkde_screencast_stream_unstable_v1* s, uint32_t node) { say("node %u", node); }
static void on_failed(void* data, struct zkde_screencast_stream_unstable_v1* s, const char* error) {
  say("error kwin: %s", error);
  stream_failed = stream_done = 1;
}
static const struct zkde_screencast_stream_unstable_v1_listener stream_listener = {on_closed, on_created, on_failed};

// The index-th mapped window with the app id, counted from the left, or NULL.
static struct window* nth_window(const char* app_id, int index) {
  struct window* found[MAX_WINDOWS];
  int count = 0;
  for (int i = 0; i < window_count; ++i) {
    if (windows[i].mapped && windows[i].width > 0 && strcmp(windows[i].app_id, app_id) == 0) found[count++] = &windows[i];
  }
  for (int i = 1; i < count; ++i) {
    for (int j = i; j > 0 && found[j]->x < found[j - 1]->x; --j) {
      struct window* t = found[j];
      found[j] = found[j - 1];
      found[j - 1] = t;
    }
  }
  return index < count ? found[index] : NULL;
}

static int cast_window(struct wl_display* display, const char* app_id, int index, uint32_t pointer_mode) {
  if (!screencast || !management) {
    say("error the screencast or window management interface is not offered to this program");
    return 3;
  }
  struct window* window = NULL;
  // A window just mapped may not have its app id and place yet.
  for (const double end = now() + 5; !(window = nth_window(app_id, index)) && now() < end;) {
    wl_display_roundtrip(display);
    if (!nth_window(app_id, index)) usleep(50000);
  }
  if (!window) {
    say("error no window %d with app id %s", index, app_id);
    return 1;
  }
  say("stream %d %d %d %d", window->x, window->y, window->width, window->height);
  struct zkde_screencast_stream_unstable_v1* stream =
      zkde_screencast_unstable_v1_stream_window(screencast, window->uuid, pointer_mode);
  zkde_screencast_stream_unstable_v1_add_listener(stream, &stream_listener, NULL);

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigprocmask(SIG_BLOCK, &signals, NULL);
  const int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);
  struct pollfd fds[3] = {{wl_display_get_fd(display), POLLIN, 0}, {0, POLLIN, 0}, {signal_fd, POLLIN, 0}};
  while (!stream_done) {
    wl_display_flush(display);
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && wl_display_dispatch(display) < 0) {
      say("error the Wayland connection is gone");
      return 1;
    }
    if (fds[1].revents) {
      char buffer[256];
      if (read(0, buffer, sizeof buffer) <= 0) break;  // whoever started us is gone
    }
    if (fds[2].revents) break;
  }
  if (!stream_failed) zkde_screencast_stream_unstable_v1_close(stream);
  wl_display_roundtrip(display);
  return stream_failed;
}

// ---- windows: the stacking order ------------------------------------------------------------

static int list_windows(struct wl_display* display) {
  if (!management) {
    say("error the window management interface is not offered to this program");
    return 3;
  }
  wl_display_roundtrip(display);
  wl_display_roundtrip(display);
  for (char* uuid = strtok(stacking, ";"); uuid; uuid = strtok(NULL, ";")) {
    for (int i = 0; i < window_count; ++i) {
      const struct window* w = &windows[i];
      if (w->mapped && strcmp(w->uuid, uuid) == 0) {
        say("window %u %u %d %d %d %d %s", w->pid, w->state, w->x, w->y, w->width, w->height, w->app_id[0] ? w->app_id : "-");
      }
    }
  }
  return 0;
}

// ---- pointer --------------------------------------------------------------------------------

static int drive_pointer(struct wl_display* display) {
  if (!fake_input) {
    say("error the fake input interface is not offered to this program");
    return 3;
  }
  org_kde_kwin_fake_input_authenticate(fake_input, "vizor tests", "moves the pointer for a test");
  wl_display_roundtrip(display);
  say("ready");
  enum { BtnLeft = 272 };
  char line[256];
  while (fgets(line, sizeof line, stdin)) {
    char word[16] = "";
    double x = 0, y = 0;
    const int fields = sscanf(line, "%15s %lf %lf", word, &x, &y);
    if (strcmp(word, "quit") == 0) break;
    if (strcmp(word, "move") == 0 && fields == 3) {
      org_kde_kwin_fake_input_pointer_motion_absolute(fake_input, wl_fixed_from_double(x), wl_fixed_from_double(y));
    } else if (strcmp(word, "click") == 0 && fields == 3) {
      org_kde_kwin_fake_input_pointer_motion_absolute(fake_input, wl_fixed_from_double(x), wl_fixed_from_double(y));
      org_kde_kwin_fake_input_button(fake_input, BtnLeft, WL_POINTER_BUTTON_STATE_PRESSED);
      org_kde_kwin_fake_input_button(fake_input, BtnLeft, WL_POINTER_BUTTON_STATE_RELEASED);
    } else if (strcmp(word, "press") == 0 || strcmp(word, "release") == 0) {
      org_kde_kwin_fake_input_button(fake_input, BtnLeft,
                                     word[0] == 'p' ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    } else {
      say("error unknown command: %s", word);
      continue;
    }
    // Answered once kwin has handled it.
    if (wl_display_roundtrip(display) < 0) {
      say("error the Wayland connection is gone");
      return 1;
    }
    say("ok");
  }
  return 0;
}

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  const int is_window = strcmp(mode, "window") == 0 && argc == 5;
  const int is_list = strcmp(mode, "windows") == 0;
  if (!is_window && !is_list && strcmp(mode, "pointer") != 0) {
    fprintf(stderr, "usage: %s window APP_ID INDEX POINTER_MODE | windows | pointer\n", argv[0]);
    return 2;
  }
  struct wl_display* display = wl_display_connect(NULL);
  if (!display) {
    say("error cannot connect to the Wayland display");
    return 1;
  }
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, is_window || is_list ? (void*)1 : NULL);
  wl_display_roundtrip(display);
  wl_display_roundtrip(display);  // the windows' uuids, then their app ids and places
  if (is_list) return list_windows(display);
  if (is_window) return cast_window(display, argv[2], atoi(argv[3]), (uint32_t)strtoul(argv[4], NULL, 10));
  return drive_pointer(display);
}
