/*
 * Asks the desktop's ScreenCast portal to share the monitors over a private session-bus
 * connection. The constructor connects and checks the portal synchronously, and throws on failure.
 * Start chains CreateSession, SelectSources, Start and OpenPipeWireRemote. Each step but the last
 * is answered by a Response signal on a Request object. Done runs once, with either a TPortalShare
 * (PipeWire descriptor, streams, restore token) or an Exception. Every GDBus callback reaches
 * TState through a weak pointer, so answers that arrive after the portal is gone are dropped. A
 * session that closes after a successful share is reported through OnClosed.
 */
#include "platform/screencast/portal.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace {

// Monitor places and sizes beyond this (in either direction) are no screen's.
constexpr int64_t MaxMonitorPlace = int64_t{1} << 20;
// Beyond this count, Start fails after it reads the streams.
constexpr size_t MaxMonitors = 64;

constexpr const char* PortalName = "org.freedesktop.portal.Desktop";
constexpr const char* PortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* ScreenCastInterface = "org.freedesktop.portal.ScreenCast";
constexpr const char* RequestInterface = "org.freedesktop.portal.Request";
constexpr const char* SessionInterface = "org.freedesktop.portal.Session";

// Bits of the portal's source types, cursor modes and persist modes. They are sent as options and
// tested against the masks the portal reports.
constexpr uint32_t SourceMonitor = 1;
constexpr uint32_t CursorMetadata = 4;
constexpr uint32_t PersistUntilRevoked = 2;

// Whole seconds print without a decimal: 5000 gives "5 s", 2500 gives "2.5 s".
std::string Seconds(int ms) {
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f s", ms / 1000.0);
  return text;
}

// Only reads the message; freeing error stays with the caller.
std::string ErrorText(const GError* error) { return error != nullptr ? error->message : "unknown error"; }

// Each of these means no answer in time, whichever layer reported it, so messages say "did not
// answer" rather than "refused".
bool IsTimeout(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TPortalShare::~TPortalShare() {
  // A moved-from share holds -1 and closes nothing.
  if (FFd >= 0) close(FFd);
}

// Leaves other at -1 so only one side closes the descriptor.
TPortalShare::TPortalShare(TPortalShare&& other) noexcept
    : FFd(std::exchange(other.FFd, -1)), FStreams(std::move(other.FStreams)), FRestoreToken(std::move(other.FRestoreToken)) {}

TPortalShare& TPortalShare::operator=(TPortalShare&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before the other's is taken; a self-move changes
    // nothing.
    if (FFd >= 0) close(FFd);
    FFd = std::exchange(other.FFd, -1);
    FStreams = std::move(other.FStreams);
    FRestoreToken = std::move(other.FRestoreToken);
  }
  return *this;
}

// The caller now owns the descriptor; the destructor will not close it.
int TPortalShare::ReleaseFd() { return std::exchange(FFd, -1); }

// ---------------------------------------------------------------------------------------------

// Everything a request under way needs. GDBus's callbacks hold it weakly: once the portal is
// gone, a late answer finds nothing to tell.
struct TScreenCastPortal::TState : std::enable_shared_from_this<TState> {
  // GDBus dispatches answers and signals on the thread's default context when the call or the
  // subscription was made: GLib's global one here, which the event loop waits on.
  GMainContext* Context = g_main_context_default();
  // Opened in the portal's constructor and closed in the destructor.
  GDBusConnection* Bus = nullptr;
  std::string Sender;  // our unique name as request paths spell it
  // Read once at construction; from 4 on, Start asks for a persistent share and passes restore
  // tokens.
  uint32_t Version = 0;
  // Incremented before each use, so tokens within one process never repeat.
  uint32_t Counter = 0;
  // Replaced by the constructor's argument before any call is made.
  int ReplyTimeoutMs = DefaultReplyTimeoutMs;
  // Runs when a session that already shared the screen closes; during a Start, a close is a
  // failure instead.
  std::function<void()> OnClosed;

  // The session, once created.
  std::string Session;
  // 0 while nothing is subscribed.
  guint ClosedSubscription = 0;

  // The request waiting for its Response.
  std::string Method;
  // Empty once the request is answered, given up or closed; replies compare against it to spot
  // stale answers.
  std::string RequestPath;
  // 0 while no Response is awaited.
  guint ResponseSubscription = 0;
  // Timed requests only. EndRequest destroys it, unless it fired and removed itself.
  GSource* Timeout = nullptr;
  std::function<void(uint32_t code, GVariant* results)> OnResponse;

  // The Start under way.
  GCancellable* Cancellable = nullptr;
  // Set for the length of a Start, and cleared by Finish and Fail before they call it, so it runs
  // at most once. Starting() reports whether it is set.
  TDone Done;
  std::string Parent;
  std::string RestoreToken;  // passed in SelectSources
  std::string NewRestoreToken;  // from Start's answer
  // Filled from Start's answer and moved into the share.
  std::vector<TPortalStream> Streams;

  // Requests and the session end while the connection still exists to send their Close calls.
  ~TState() {
    Close();
    if (Bus != nullptr) {
      // Close goes out before the connection does.
      g_dbus_connection_flush_sync(Bus, nullptr, nullptr);
      g_dbus_connection_close_sync(Bus, nullptr, nullptr);
      g_object_unref(Bus);
    }
  }

  // For example, prefix "vizor", process 1234 and the third call give "vizor1234_3".
  std::string NextToken(const char* prefix) { return std::string(prefix) + std::to_string(getpid()) + "_" + std::to_string(++Counter); }

  // --- plumbing -------------------------------------------------------------------------------

  using TReply = std::function<void(GVariant* reply, GUnixFDList* fds, GError* error)>;
  // Heap context for one asynchronous call; CallDone deletes it, whatever the outcome.
  struct TCall {
    std::weak_ptr<TState> State;
    TReply Then;
  };

  // A reply cancelled by EndStart, or one for a TState already destroyed, never reaches Then.
  // Reply, descriptor list and error are freed in every case.
  static void CallDone(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<TCall*>(data);
    GError* error = nullptr;
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &fds, result, &error);
    if (auto state = call->State.lock(); state && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      call->Then(reply, fds, error);
    }
    if (reply != nullptr) g_variant_unref(reply);
    if (fds != nullptr) g_object_unref(fds);
    if (error != nullptr) g_error_free(error);
    delete call;
  }

  // Each call carries the Start's Cancellable, so EndStart makes replies still under way come back
  // cancelled.
  void Call(const char* interface, const char* method, GVariant* parameters, const GVariantType* replyType,
            TReply then) {
    g_dbus_connection_call_with_unix_fd_list(Bus, PortalName, PortalPath, interface, method, parameters, replyType,
                                             G_DBUS_CALL_FLAGS_NONE, ReplyTimeoutMs, nullptr, Cancellable, CallDone,
                                             new TCall{weak_from_this(), std::move(then)});
  }

  // A method that answers with a Request object, whose Response signal carries the result.
  // timed: nobody is asked, so the answer must come within ReplyTimeoutMs.
  // parameters: the call's arguments around the options (which it consumes).
  void Request(const char* method, GVariantBuilder* options, const std::function<GVariant*(GVariantBuilder*)>& parameters,
               bool timed, std::function<void(uint32_t, GVariant*)> onResponse) {
    // The token fixes the Request object's path, so the Response can be awaited before the reply
    // names it.
    const std::string token = NextToken("vizor");
    g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    Method = method;
    OnResponse = std::move(onResponse);
    // Subscribed before asking, at the path the portal will use: the answer may come at once.
    Subscribe("/org/freedesktop/portal/desktop/request/" + Sender + "/" + token);
    if (timed) {
        // Fires RequestTimedOut once, unless EndRequest destroys it first because the Response
        // came.
        Timeout = g_timeout_source_new(ReplyTimeoutMs);
      // The source owns this weak pointer and deletes it through its destroy notify.
      auto* weak = new std::weak_ptr<TState>(weak_from_this());
      g_source_set_callback(
          Timeout,
          [](gpointer data) -> gboolean {
            if (auto state = static_cast<std::weak_ptr<TState>*>(data)->lock()) state->RequestTimedOut();
            return G_SOURCE_REMOVE;
          },
          weak, [](gpointer data) { delete static_cast<std::weak_ptr<TState>*>(data); });
      g_source_attach(Timeout, Context);
    }
    // A reply to an earlier request, or to one its Response already answered, is ignored.
    const std::string expected = RequestPath;
    Call(ScreenCastInterface, method, parameters(options), G_VARIANT_TYPE("(o)"),
         [this, expected](GVariant* reply, GUnixFDList*, GError* error) {
           if (RequestPath != expected) return;  // answered already, or given up
           if (error != nullptr) {
             return Fail(Exception(IsTimeout(error) ? "the desktop's screen-cast portal did not answer " + Method + " within " + Seconds(ReplyTimeoutMs)
                                                    : "the desktop's screen-cast portal refused " + Method + ": " + ErrorText(error)));
           }
           const gchar* handle = nullptr;
           // &o borrows the path from reply, which CallDone releases after this returns.
           g_variant_get(reply, "(&o)", &handle);
           // Portals older than the handle_token convention pick their own path.
           if (handle != expected) Subscribe(handle);
         });
  }

  // Replaces any earlier Response subscription, so only one path is listened to. The subscription
  // owns its weak pointer.
  void Subscribe(const std::string& path) {
    if (ResponseSubscription != 0) g_dbus_connection_signal_unsubscribe(Bus, ResponseSubscription);
    RequestPath = path;
    auto* weak = new std::weak_ptr<TState>(weak_from_this());
    ResponseSubscription = g_dbus_connection_signal_subscribe(
        Bus, PortalName, RequestInterface, "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer data) {
          if (auto state = static_cast<std::weak_ptr<TState>*>(data)->lock()) state->Responded(parameters);
        },
        weak, [](gpointer data) { delete static_cast<std::weak_ptr<TState>*>(data); });
  }

  // Stops listening and timing; clearing RequestPath turns the method's pending reply into a
  // no-op.
  void EndRequest() {
    if (ResponseSubscription != 0) g_dbus_connection_signal_unsubscribe(Bus, ResponseSubscription);
    ResponseSubscription = 0;
    if (Timeout != nullptr) {
      g_source_destroy(Timeout);
      g_source_unref(Timeout);
      Timeout = nullptr;
    }
    RequestPath.clear();
  }

  void Responded(GVariant* parameters) {
    // A malformed signal is ignored; the request stays open and its timeout, if any, still runs.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 code = 0;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    // Ended before the callback, which may start the next request and set up its own subscription
    // and timeout.
    EndRequest();
    // Moved out first so a callback that starts another request can install its own OnResponse.
    auto then = std::move(OnResponse);
    OnResponse = nullptr;
    if (then) then(code, results);
    // @a{sv} handed us our own reference; the callback only borrowed results.
    g_variant_unref(results);
  }

  // Returning G_SOURCE_REMOVE destroys the source, so only our reference is dropped. Timeout is
  // cleared before Fail so EndRequest leaves it alone.
  void RequestTimedOut() {
    g_source_unref(Timeout);  // destroyed by returning G_SOURCE_REMOVE
    Timeout = nullptr;
    Fail(Exception("the desktop's screen-cast portal did not answer " + Method + " within " + Seconds(ReplyTimeoutMs)));
  }

  // --- the steps ------------------------------------------------------------------------------

  void Start(const std::string& parent, const std::string& restoreToken, TDone done) {
    // Any earlier Start and session end here, and their Done is dropped without a call.
    Close();
    Done = std::move(done);
    Parent = parent;
    RestoreToken = restoreToken;
    NewRestoreToken.clear();
    // A fresh one each Start, since EndStart cancels and releases the last.
    Cancellable = g_cancellable_new();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(NextToken("vizor_session").c_str()));
    // Timed: the user is asked nothing yet.
    Request("CreateSession", &options, [](GVariantBuilder* o) { return g_variant_new("(a{sv})", o); }, true, [this](uint32_t code, GVariant* results) {
      const gchar* session = nullptr;
      // &s borrows from results, which lives until this callback returns; SessionCreated copies
      // it.
      if (code != 0 || !g_variant_lookup(results, "session_handle", "&s", &session)) {
        return Fail(Exception("the desktop's screen-cast portal could not make a session (CreateSession answered " +
                              std::to_string(code) + ")"));
      }
      SessionCreated(session);
      SelectSources();
    });
  }

  // From here on, Close also closes this session, and a Closed signal during the Start fails it.
  void SessionCreated(const std::string& session) {
    Session = session;
    auto* weak = new std::weak_ptr<TState>(weak_from_this());
    ClosedSubscription = g_dbus_connection_signal_subscribe(
        Bus, PortalName, SessionInterface, "Closed", Session.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
          if (auto state = static_cast<std::weak_ptr<TState>*>(data)->lock()) state->SessionClosed();
        },
        weak, [](gpointer data) { delete static_cast<std::weak_ptr<TState>*>(data); });
  }

  void SelectSources() {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // Monitors only, several at once, with the pointer sent as metadata beside the picture.
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(SourceMonitor));
    g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(CursorMetadata));
    // Remembered until the user revokes it (the desktop may let the user say otherwise); the
    // last share's token skips the dialog.
    if (Version >= 4) {
      g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(PersistUntilRevoked));
      if (!RestoreToken.empty()) g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(RestoreToken.c_str()));
    }
    // Session is read when Request builds the call, after SessionCreated has set it.
    const auto parameters = [this](GVariantBuilder* o) { return g_variant_new("(oa{sv})", Session.c_str(), o); };
    Request("SelectSources", &options, parameters, true, [this](uint32_t code, GVariant*) {
      if (code != 0) {
        return Fail(Exception("the desktop's screen-cast portal would not offer the monitors (SelectSources answered " +
                              std::to_string(code) + ")"));
      }
      StartSession();
    });
  }

  void StartSession() {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    const auto parameters = [this](GVariantBuilder* o) { return g_variant_new("(osa{sv})", Session.c_str(), Parent.c_str(), o); };
    // The user takes as long as the user takes: no timeout.
    Request("Start", &options, parameters, false, [this](uint32_t code, GVariant* results) {
      // Code 1 is the user declining; any other nonzero code is the portal's own failure.
      if (code == 1) return Fail(Exception("the screen was not shared: the request to share it was declined"));
      if (code != 0) {
        return Fail(Exception("the desktop did not share the screen (its portal ended Start with " + std::to_string(code) + ")"));
      }
      Streams.clear();
      // A new reference, or null when the key is absent or of another type; then no stream is read
      // and the check below fails.
      GVariant* streams = g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})"));
      if (streams != nullptr) {
        GVariantIter iter;
        g_variant_iter_init(&iter, streams);
        guint32 node = 0;
        GVariant* properties = nullptr;
        while (g_variant_iter_next(&iter, "(u@a{sv})", &node, &properties)) {
          TPortalStream stream;
          stream.NodeId = node;
          gint32 x = 0, y = 0, width = 0, height = 0;
          // Without a position, the stream is laid out later beside the others. Without a size, it
          // stays 0 x 0 until its picture's size is known.
          stream.HasPosition = g_variant_lookup(properties, "position", "(ii)", &x, &y);
          g_variant_lookup(properties, "size", "(ii)", &width, &height);
          g_variant_unref(properties);
          // No screen is that large: refused before any arithmetic on it can overflow.
          if (std::abs(int64_t{x}) > MaxMonitorPlace || std::abs(int64_t{y}) > MaxMonitorPlace || width < 0 ||
              height < 0 || width > MaxMonitorPlace || height > MaxMonitorPlace) {
            // Released before Fail, because the return leaves the loop.
            g_variant_unref(streams);
            return Fail(Exception("the desktop's screen-cast portal placed a monitor where no screen reaches (at " +
                                  std::to_string(x) + "," + std::to_string(y) + ", size " + std::to_string(width) +
                                  "x" + std::to_string(height) + ")"));
          }
          // Position (1920, 0) and size 1280 x 1024 give Left 1920, Top 0, Right 3200, Bottom
          // 1024.
          stream.Bounds = TRect{x, y, x + width, y + height};
          Streams.push_back(stream);
        }
        g_variant_unref(streams);
      }
      if (Streams.empty()) return Fail(Exception("the desktop shared no monitor"));
      // Side by side, that many monitors would already reach past any screen's coordinates.
      if (Streams.size() > MaxMonitors) {
        return Fail(Exception("the desktop's screen-cast portal shared " + std::to_string(Streams.size()) +
                              " monitors, more than any desk has"));
      }
      const gchar* token = nullptr;
      // Below version 4 the share carries no token.
      if (Version >= 4 && g_variant_lookup(results, "restore_token", "&s", &token)) NewRestoreToken = token;
      OpenPipeWireRemote();
    });
  }

  // Not a Request: the method's reply carries the answer itself, limited by ReplyTimeoutMs.
  void OpenPipeWireRemote() {
    Method = "OpenPipeWireRemote";
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    Call(ScreenCastInterface, "OpenPipeWireRemote", g_variant_new("(oa{sv})", Session.c_str(), &options),
         G_VARIANT_TYPE("(h)"), [this](GVariant* reply, GUnixFDList* fds, GError* error) {
           if (error != nullptr) {
             return Fail(Exception(IsTimeout(error) ? "the desktop's screen-cast portal did not answer OpenPipeWireRemote within " + Seconds(ReplyTimeoutMs)
                                                    : "the desktop's screen-cast portal gave no PipeWire connection: " + ErrorText(error)));
           }
           // h is an index into the reply's descriptor list, not a descriptor.
           gint32 index = -1;
           g_variant_get(reply, "(h)", &index);
           GError* fdError = nullptr;
           const int fd = fds != nullptr ? g_unix_fd_list_get(fds, index, &fdError) : -1;  // a duplicate: ours
           if (fd < 0) {
             const std::string why = ErrorText(fdError);
             if (fdError != nullptr) g_error_free(fdError);
             return Fail(Exception("the desktop's screen-cast portal gave no PipeWire connection: " + why));
           }
           // The session stays open, since Finish ends only the request machinery; the share is
           // live until Close.
           Finish(TPortalShare(fd, std::move(Streams), std::move(NewRestoreToken)));
         });
  }

  // --- endings --------------------------------------------------------------------------------

  void Finish(TPortalShare share) {
    // Session and its Closed subscription stay, so a later close reaches OnClosed.
    EndStart();
    auto done = std::move(Done);
    Done = nullptr;
    // Done was cleared first, so a callback that starts again finds a clean state.
    if (done) done(std::move(share), std::nullopt);
  }

  // Done is taken before Close, which would otherwise drop it; the session closes before the
  // failure is reported.
  void Fail(Exception failure) {
    auto done = std::move(Done);
    Done = nullptr;
    Close();
    if (done) done(std::nullopt, std::move(failure));
  }

  // Cancelling makes any reply still under way arrive as cancelled, which CallDone drops.
  void EndStart() {
    EndRequest();
    OnResponse = nullptr;
    if (Cancellable != nullptr) {
      g_cancellable_cancel(Cancellable);
      g_object_unref(Cancellable);
      Cancellable = nullptr;
    }
  }

  void Close() {
    // Without a connection (the constructor threw) there is nothing to close.
    if (Bus == nullptr) return;
    // Copied first, because EndStart clears RequestPath.
    const std::string request = RequestPath;
    EndStart();
    Done = nullptr;
    // Fire and forget: a dialog still open goes away, the desktop stops casting.
    if (!request.empty()) {
      // No reply is awaited, and with no auto-start an absent portal is not launched just to close
      // something.
      g_dbus_connection_call(Bus, PortalName, request.c_str(), RequestInterface, "Close", nullptr, nullptr,
                             G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    }
    if (!Session.empty()) {
      g_dbus_connection_call(Bus, PortalName, Session.c_str(), SessionInterface, "Close", nullptr, nullptr,
                             G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    }
    ForgetSession();
  }

  void ForgetSession() {
    if (ClosedSubscription != 0) g_dbus_connection_signal_unsubscribe(Bus, ClosedSubscription);
    ClosedSubscription = 0;
    Session.clear();
  }

  // A close outside a Start ends the share: the subscription goes and the owner is told.
  void SessionClosed() {
    // During a Start, the session's end is that Start's failure.
    if (Done) return Fail(Exception("the desktop closed the screen-cast session before the screen was shared"));
    ForgetSession();
    if (OnClosed) OnClosed();
  }
};

// ---------------------------------------------------------------------------------------------

TScreenCastPortal::TScreenCastPortal(int replyTimeoutMs) : FState(std::make_shared<TState>()) {
  // Every failure here throws, so a constructed portal always has a connection and a ScreenCast
  // interface with monitors and metadata cursors.
  TState& state = *FState;
  state.ReplyTimeoutMs = replyTimeoutMs;
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // No address leaves Bus null, and the check below throws.
  if (address != nullptr) {
    // A connection of our own: nobody else's use of the bus (or its end) touches it.
    state.Bus = g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  if (state.Bus == nullptr) {
    const std::string why = ErrorText(error);
    g_error_free(error);
    throw Exception("cannot ask the desktop for the screen: no session bus (" + why + ")");
  }
  // For example ":1.42" becomes "1_42", the form request paths use.
  std::string sender = g_dbus_connection_get_unique_name(state.Bus) + 1;  // without the ':'
  for (char& c : sender) c = c == '.' ? '_' : c;
  state.Sender = sender;

  // A single GetAll both shows that the portal exists and gives its version, source types and
  // cursor modes.
  GVariant* reply = g_dbus_connection_call_sync(state.Bus, PortalName, PortalPath, "org.freedesktop.DBus.Properties",
                                                "GetAll", g_variant_new("(s)", ScreenCastInterface),
                                                G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, replyTimeoutMs,
                                                nullptr, &error);
  if (reply == nullptr) {
    // No portal on the bus, a late answer and any other error each get their own message.
    const bool absent = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    const bool late = IsTimeout(error);
    const std::string why = ErrorText(error);
    g_error_free(error);
    if (absent) {
      throw Exception("the desktop has no portal to share the screen through: " + std::string(PortalName) +
                      " is not on the session bus (install xdg-desktop-portal and the desktop's backend)");
    }
    if (late) throw Exception("the desktop's portal did not answer within " + Seconds(replyTimeoutMs));
    throw Exception("the desktop's portal cannot share the screen: it has no " + std::string(ScreenCastInterface) + " (" + why + ")");
  }
  GVariant* properties = g_variant_get_child_value(reply, 0);
  g_variant_unref(reply);
  guint32 version = 0, sourceTypes = 0, cursorModes = 0;
  // Only version must be present. Missing masks stay 0 and fail the checks below.
  const bool screenCast = g_variant_lookup(properties, "version", "u", &version);
  g_variant_lookup(properties, "AvailableSourceTypes", "u", &sourceTypes);
  g_variant_lookup(properties, "AvailableCursorModes", "u", &cursorModes);  // from version 2 on
  g_variant_unref(properties);
  if (!screenCast) {
    throw Exception("the desktop's portal cannot share the screen: it has no " + std::string(ScreenCastInterface));
  }
  if ((sourceTypes & SourceMonitor) == 0) throw Exception("the desktop's screen-cast portal cannot share whole monitors");
  if ((cursorModes & CursorMetadata) == 0) {
    // wlroots' portal, for one, draws the pointer into the picture: no position to follow.
    throw Exception("the desktop's screen-cast portal cannot tell where the pointer is apart from the picture "
                    "(it has no metadata cursor mode)");
  }
  // TState's copy gates the version-4 options; FVersion is the object's own.
  state.Version = version;
  FVersion = version;
}

TScreenCastPortal::~TScreenCastPortal() = default;

// The context GDBus answers on, which someone must iterate for Start to progress.
GMainContext* TScreenCastPortal::Context() const { return FState->Context; }

void TScreenCastPortal::Start(const std::string& parentWindow, const std::string& restoreToken, TDone done) {
  // Set on every Start so a close after the share reaches FOnClosed.
  FState->OnClosed = [this] {
    if (FOnClosed) FOnClosed();
  };
  FState->Start(parentWindow, restoreToken, std::move(done));
}

// Blocks, iterating the portal's context until Done runs, then throws the failure or returns the
// share.
TPortalShare TScreenCastPortal::StartAndWait(const std::string& parentWindow, const std::string& restoreToken) {
  std::optional<TPortalShare> share;
  std::optional<Exception> failure;
  bool finished = false;
  Start(parentWindow, restoreToken, [&](std::optional<TPortalShare> s, std::optional<Exception> f) {
    share = std::move(s);
    failure = std::move(f);
    finished = true;
  });
  while (!finished) g_main_context_iteration(FState->Context, TRUE);
  if (failure) throw *failure;
  return std::move(*share);
}

// True from Start until Finish, Fail or Close.
bool TScreenCastPortal::Starting() const { return static_cast<bool>(FState->Done); }

// Ends any Start without calling Done, and closes the session.
void TScreenCastPortal::Close() { FState->Close(); }
