// The ATK side of accessibility (see atk_bridge.h). One GObject per node of our own model
// (platform/forms/accessible.h), made when first asked for: AtkComponent for the screen bounds,
// AtkAction for the buttons, AtkWindow for the frame. An application node over the frame is
// the root that our AtkUtil hooks hand to the AT-SPI bridge. GLib's main context is waited on
// in our own poll (platform/x11/glib_source.h), so requests are answered the moment they
// arrive; everything here runs on the loop's thread, and nothing of ours is called from inside
// a GLib dispatch except getters.
#include "platform/a11y/atk_bridge.h"

#include <atk-bridge.h>
#include <atk/atk.h>
#include <errno.h>  // program_invocation_short_name

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/forms/accessible.h"
#include "platform/x11/event_loop.h"
#include "platform/x11/focus_watch.h"
#include "platform/x11/glib_source.h"
#include "platform/x11/key_event.h"
#include "platform/x11/key_releases.h"
#include "platform/x11/key_text.h"
#include "platform/x11/native_window.h"
#include "platform/x11/root_property.h"

namespace {

using TClock = std::chrono::steady_clock;

// A coalesced name goes out at most this often (5 a second), and its latest value always does.
constexpr auto NameInterval = std::chrono::milliseconds(200);

// What one AtkObject knows of its node, and what screen readers were last told about it.
struct TNodeData {
  TAccessible* Node = nullptr;  // null once the node is gone
  std::string Name;             // storage for the strings handed to ATK
  std::string Description;
  std::string ActionName;
  std::string SentName;
  std::string SentDescription;
  TRect SentBounds;
  uint64_t SentStates = 0;  // one bit per AtkStateType
  TClock::time_point NameSentAt;
  bool NameDue = false;  // a coalesced change waits for its turn
};

struct TNodeObject {
  AtkObject Parent;
  TNodeData* Data;
};
struct TNodeClass {
  AtkObjectClass Parent;
};

TNodeData& DataOf(gpointer object) { return *reinterpret_cast<TNodeObject*>(object)->Data; }

AtkRole ToAtkRole(TAccessibleRole role) {
  switch (role) {
    case TAccessibleRole::arFrame: return ATK_ROLE_FRAME;
    case TAccessibleRole::arPanel: return ATK_ROLE_PANEL;
    case TAccessibleRole::arPushButton: return ATK_ROLE_PUSH_BUTTON;
    case TAccessibleRole::arToggleButton: return ATK_ROLE_TOGGLE_BUTTON;
    case TAccessibleRole::arStatusBar: return ATK_ROLE_STATUSBAR;
    case TAccessibleRole::arLabel: return ATK_ROLE_LABEL;
  }
  return ATK_ROLE_UNKNOWN;
}

constexpr std::pair<TAccessibleState, AtkStateType> StateMap[] = {
    {TAccessibleState::asEnabled, ATK_STATE_ENABLED},     {TAccessibleState::asSensitive, ATK_STATE_SENSITIVE},
    {TAccessibleState::asVisible, ATK_STATE_VISIBLE},     {TAccessibleState::asShowing, ATK_STATE_SHOWING},
    {TAccessibleState::asCheckable, ATK_STATE_CHECKABLE}, {TAccessibleState::asChecked, ATK_STATE_CHECKED},
    {TAccessibleState::asResizable, ATK_STATE_RESIZABLE},
};

uint64_t Bit(AtkStateType state) { return uint64_t{1} << static_cast<unsigned>(state); }

GType RegisterType(GType parent, const char* name, size_t classSize, GClassInitFunc classInit, size_t instanceSize,
                   GInstanceInitFunc instanceInit = nullptr) {
  GTypeInfo info{};
  info.class_size = static_cast<guint16>(classSize);
  info.class_init = classInit;
  info.instance_size = static_cast<guint16>(instanceSize);
  info.instance_init = instanceInit;
  return g_type_register_static(parent, name, &info, GTypeFlags(0));
}

void AddInterface(GType type, GType interface, GInterfaceInitFunc init) {
  GInterfaceInfo info{};
  info.interface_init = init;
  g_type_add_interface_static(type, interface, &info);
}

// ---------------------------------------------------------------------------------------------
// The bridge: observer of the model, source in our poll (for the coalesced names and the
// actions, after GLib's own source in the same round), first to see keys and focus changes.

class TBridge final : public IAccessibleObserver, public IPollSource {
 public:
  TBridge(TAccessible& frame, TWindowId window);
  ~TBridge();
  TBridge(const TBridge&) = delete;
  TBridge& operator=(const TBridge&) = delete;

  AtkObject* Root() const { return FRoot; }
  TAccessible& Frame() const { return FFrame; }
  // The node's object, made on first use (transfer none); null for null.
  AtkObject* Wrap(TAccessible* node);
  uint64_t StatesOf(TNodeObject* object) const;
  // An action asked for over D-Bus runs once GLib's dispatch is over: a click may throw, which
  // must not unwind through GLib's C frames, or open an error box with a loop of its own.
  void QueueAction(TNodeObject* object);

  void AccessibleChanged(TAccessible& node, TAccessibleChange change) override;
  void AccessibleDestroyed(TAccessible& node) override;
  void Prepare(std::vector<pollfd>& fds, int& timeoutMs) override;
  void Dispatch(std::span<const pollfd> fds) override;

 private:
  bool KeyEvent(const TKeyEvent& key);
  void FocusChanged(const TFocusEvent& focus);
  void NameChanged(TNodeObject* object);
  void SendName(TNodeObject* object);
  void SendStates(TNodeObject* object);
  void SendBounds(TNodeObject* object);
  void Forget(TNodeObject* object);

  // First, so that GLib is waited on from before the bridge is there until after it is gone,
  // and is dispatched in each round before the bridge's own source.
  TGlibSource::THandle FGlib;
  TAccessible& FFrame;
  TWindowId FWindow;
  std::optional<TKeyReleaseSelection> FKeyReleases;
  AtkObject* FRoot = nullptr;
  std::unordered_map<TAccessible*, TNodeObject*> FObjects;  // one reference each
  std::vector<TNodeObject*> FDueNames;
  std::vector<TNodeObject*> FActions;
  bool FFrameActive = false;
  uint64_t FKeyFilterId = 0;
  uint64_t FFocusWatcherId = 0;
};

TBridge* GBridge = nullptr;

// ---------------------------------------------------------------------------------------------
// AtkObject for a node ("VizorAccessible"), with AtkComponent.

gpointer GNodeParentClass = nullptr;

void NodeInstanceInit(GTypeInstance* instance, gpointer) { reinterpret_cast<TNodeObject*>(instance)->Data = new TNodeData; }

void NodeFinalize(GObject* object) {
  delete reinterpret_cast<TNodeObject*>(object)->Data;
  G_OBJECT_CLASS(GNodeParentClass)->finalize(object);
}

const gchar* NodeGetName(AtkObject* object) {
  TNodeData& data = DataOf(object);
  std::string name = data.Node != nullptr ? data.Node->AccessibleName() : std::string();
  if (name != data.Name) data.Name = std::move(name);
  return data.Name.c_str();
}

const gchar* NodeGetDescription(AtkObject* object) {
  TNodeData& data = DataOf(object);
  std::string description = data.Node != nullptr ? data.Node->AccessibleDescription() : std::string();
  if (description != data.Description) data.Description = std::move(description);
  return data.Description.c_str();
}

AtkRole NodeGetRole(AtkObject* object) {
  const TNodeData& data = DataOf(object);
  return data.Node != nullptr ? ToAtkRole(data.Node->AccessibleRole()) : ATK_ROLE_UNKNOWN;
}

AtkObject* NodeGetParent(AtkObject* object) {
  const TNodeData& data = DataOf(object);
  if (data.Node == nullptr || GBridge == nullptr) return nullptr;
  if (data.Node == &GBridge->Frame()) return GBridge->Root();
  return GBridge->Wrap(data.Node->AccessibleParent());
}

gint NodeGetChildCount(AtkObject* object) {
  const TNodeData& data = DataOf(object);
  return data.Node != nullptr && GBridge != nullptr ? data.Node->AccessibleChildCount() : 0;
}

AtkObject* NodeRefChild(AtkObject* object, gint index) {
  const TNodeData& data = DataOf(object);
  if (data.Node == nullptr || GBridge == nullptr) return nullptr;
  AtkObject* child = GBridge->Wrap(data.Node->AccessibleChild(index));
  return child != nullptr ? static_cast<AtkObject*>(g_object_ref(child)) : nullptr;
}

gint NodeGetIndexInParent(AtkObject* object) {
  const TNodeData& data = DataOf(object);
  if (data.Node == nullptr || GBridge == nullptr) return -1;
  return data.Node == &GBridge->Frame() ? 0 : data.Node->AccessibleIndex();
}

AtkStateSet* NodeRefStateSet(AtkObject* object) {
  AtkStateSet* set = ATK_OBJECT_CLASS(GNodeParentClass)->ref_state_set(object);
  if (DataOf(object).Node == nullptr || GBridge == nullptr) {
    atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
    return set;
  }
  const uint64_t states = GBridge->StatesOf(reinterpret_cast<TNodeObject*>(object));
  for (unsigned state = 0; state < 64; ++state) {
    if ((states >> state) & 1u) atk_state_set_add_state(set, static_cast<AtkStateType>(state));
  }
  return set;
}

void NodeClassInit(gpointer klass, gpointer) {
  GNodeParentClass = g_type_class_peek_parent(klass);
  G_OBJECT_CLASS(klass)->finalize = NodeFinalize;
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_name = NodeGetName;
  atk->get_description = NodeGetDescription;
  atk->get_role = NodeGetRole;
  atk->get_parent = NodeGetParent;
  atk->get_n_children = NodeGetChildCount;
  atk->ref_child = NodeRefChild;
  atk->get_index_in_parent = NodeGetIndexInParent;
  atk->ref_state_set = NodeRefStateSet;
}

// Bounds in the coordinates asked for: the screen's, the frame's or the parent's.
TRect ExtentsOf(AtkComponent* component, AtkCoordType coordType) {
  const TNodeData& data = DataOf(component);
  if (data.Node == nullptr || GBridge == nullptr) return TRect{};
  TRect bounds = data.Node->AccessibleBounds();
  const TAccessible* origin = nullptr;
  if (coordType == ATK_XY_WINDOW) origin = &GBridge->Frame();
  else if (coordType == ATK_XY_PARENT) origin = data.Node->AccessibleParent();
  if (origin != nullptr) {
    const TRect base = origin->AccessibleBounds();
    bounds = TRect{bounds.Left - base.Left, bounds.Top - base.Top, bounds.Right - base.Left, bounds.Bottom - base.Top};
  }
  return bounds;
}

void NodeGetExtents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height, AtkCoordType coordType) {
  const TRect bounds = ExtentsOf(component, coordType);
  if (x != nullptr) *x = bounds.Left;
  if (y != nullptr) *y = bounds.Top;
  if (width != nullptr) *width = bounds.Width();
  if (height != nullptr) *height = bounds.Height();
}

gboolean NodeContains(AtkComponent* component, gint x, gint y, AtkCoordType coordType) {
  return ExtentsOf(component, coordType).Contains(x, y) ? TRUE : FALSE;
}

AtkObject* NodeRefAccessibleAtPoint(AtkComponent* component, gint x, gint y, AtkCoordType coordType) {
  AtkObject* object = ATK_OBJECT(component);
  const gint count = atk_object_get_n_accessible_children(object);
  // The later child lies on top where two overlap, as for the mouse.
  for (gint i = count - 1; i >= 0; --i) {
    AtkObject* child = atk_object_ref_accessible_child(object, i);
    if (child == nullptr) continue;
    if (ATK_IS_COMPONENT(child) && NodeContains(ATK_COMPONENT(child), x, y, coordType)) return child;
    g_object_unref(child);
  }
  return nullptr;
}

AtkLayer NodeGetLayer(AtkComponent* component) {
  const TNodeData& data = DataOf(component);
  return data.Node != nullptr && GBridge != nullptr && data.Node == &GBridge->Frame() ? ATK_LAYER_WINDOW
                                                                                     : ATK_LAYER_WIDGET;
}

void ComponentInit(gpointer iface, gpointer) {
  auto* component = static_cast<AtkComponentIface*>(iface);
  component->get_extents = NodeGetExtents;
  component->contains = NodeContains;
  component->ref_accessible_at_point = NodeRefAccessibleAtPoint;
  component->get_layer = NodeGetLayer;
}

GType NodeType() {
  static const GType type = [] {
    const GType t = RegisterType(ATK_TYPE_OBJECT, "VizorAccessible", sizeof(TNodeClass), NodeClassInit,
                                 sizeof(TNodeObject), NodeInstanceInit);
    AddInterface(t, ATK_TYPE_COMPONENT, ComponentInit);
    return t;
  }();
  return type;
}

// ---------------------------------------------------------------------------------------------
// Buttons ("VizorButtonAccessible"): AtkAction with the node's one action.

gboolean ButtonDoAction(AtkAction* action, gint index) {
  const TNodeData& data = DataOf(action);
  if (index != 0 || data.Node == nullptr || GBridge == nullptr || data.Node->AccessibleActionName().empty()) {
    return FALSE;
  }
  // A disabled button ignores it, as it ignores the mouse.
  if (!data.Node->AccessibleStates().Contains(TAccessibleState::asEnabled)) return FALSE;
  GBridge->QueueAction(reinterpret_cast<TNodeObject*>(action));
  return TRUE;
}

gint ButtonGetActionCount(AtkAction* action) {
  const TNodeData& data = DataOf(action);
  return data.Node != nullptr && !data.Node->AccessibleActionName().empty() ? 1 : 0;
}

const gchar* ButtonGetActionName(AtkAction* action, gint index) {
  TNodeData& data = DataOf(action);
  if (index != 0 || data.Node == nullptr) return nullptr;
  std::string name = data.Node->AccessibleActionName();
  if (name != data.ActionName) data.ActionName = std::move(name);
  return data.ActionName.c_str();
}

const gchar* ButtonGetEmpty(AtkAction*, gint index) { return index == 0 ? "" : nullptr; }

void ActionInit(gpointer iface, gpointer) {
  auto* action = static_cast<AtkActionIface*>(iface);
  action->do_action = ButtonDoAction;
  action->get_n_actions = ButtonGetActionCount;
  action->get_name = ButtonGetActionName;
  action->get_localized_name = ButtonGetActionName;
  action->get_description = ButtonGetEmpty;
  action->get_keybinding = ButtonGetEmpty;  // the buttons take no keys
}

GType ButtonType() {
  static const GType type = [] {
    const GType t = RegisterType(NodeType(), "VizorButtonAccessible", sizeof(TNodeClass), nullptr, sizeof(TNodeObject));
    AddInterface(t, ATK_TYPE_ACTION, ActionInit);
    return t;
  }();
  return type;
}

// The frame ("VizorFrameAccessible"): AtkWindow, for its activate and deactivate signals.
GType FrameType() {
  static const GType type = [] {
    const GType t = RegisterType(NodeType(), "VizorFrameAccessible", sizeof(TNodeClass), nullptr, sizeof(TNodeObject));
    AddInterface(t, ATK_TYPE_WINDOW, nullptr);
    return t;
  }();
  return type;
}

// ---------------------------------------------------------------------------------------------
// The application node over the frame ("VizorApplicationAccessible").

gint ApplicationGetChildCount(AtkObject*) { return GBridge != nullptr ? 1 : 0; }

AtkObject* ApplicationRefChild(AtkObject*, gint index) {
  if (index != 0 || GBridge == nullptr) return nullptr;
  return static_cast<AtkObject*>(g_object_ref(GBridge->Wrap(&GBridge->Frame())));
}

void ApplicationClassInit(gpointer klass, gpointer) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_n_children = ApplicationGetChildCount;
  atk->ref_child = ApplicationRefChild;
}

GType ApplicationType() {
  static const GType type = RegisterType(ATK_TYPE_OBJECT, "VizorApplicationAccessible", sizeof(AtkObjectClass),
                                         ApplicationClassInit, sizeof(AtkObject));
  return type;
}

// ---------------------------------------------------------------------------------------------
// AtkUtil ("VizorUtil"): the hooks ATK's global functions call, set on the AtkUtil class.

struct TSignalListener {
  guint SignalId;
  gulong HookId;
};
std::map<guint, TSignalListener> GSignalListeners;
guint GLastSignalListener = 0;

struct TKeyListener {
  guint Id;
  AtkKeySnoopFunc Listener;
  gpointer Data;
};
std::vector<TKeyListener> GKeyListeners;
guint GLastKeyListener = 0;

// eventType is "Toolkit:Type:signal" or "Toolkit:Type:signal:detail", as the AT-SPI bridge
// asks for them; anything else (its older "window:create") is refused with 0.
guint UtilAddGlobalEventListener(GSignalEmissionHook listener, const gchar* eventType) {
  std::vector<std::string> parts;
  std::string text = eventType != nullptr ? eventType : "";
  for (size_t start = 0;;) {
    const size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() != 3 && parts.size() != 4) return 0;
  const GType type = g_type_from_name(parts[1].c_str());
  if (type == 0) return 0;
  const guint signalId = g_signal_lookup(parts[2].c_str(), type);
  if (signalId == 0) return 0;
  const GQuark detail = parts.size() == 4 ? g_quark_from_string(parts[3].c_str()) : 0;
  const gulong hookId = g_signal_add_emission_hook(signalId, detail, listener, nullptr, nullptr);
  GSignalListeners[++GLastSignalListener] = TSignalListener{signalId, hookId};
  return GLastSignalListener;
}

void UtilRemoveGlobalEventListener(guint id) {
  auto it = GSignalListeners.find(id);
  if (it == GSignalListeners.end()) return;
  g_signal_remove_emission_hook(it->second.SignalId, it->second.HookId);
  GSignalListeners.erase(it);
}

guint UtilAddKeyEventListener(AtkKeySnoopFunc listener, gpointer data) {
  GKeyListeners.push_back(TKeyListener{++GLastKeyListener, listener, data});
  return GLastKeyListener;
}

void UtilRemoveKeyEventListener(guint id) {
  std::erase_if(GKeyListeners, [id](const TKeyListener& l) { return l.Id == id; });
}

AtkObject* UtilGetRoot() { return GBridge != nullptr ? GBridge->Root() : nullptr; }

const gchar* UtilGetToolkitName() { return "Vizor"; }

const gchar* UtilGetToolkitVersion() { return VIZOR_VERSION; }

void UtilClassInit(gpointer, gpointer) {
  // ATK's functions read the base class, so that is where the hooks go.
  auto* util = static_cast<AtkUtilClass*>(g_type_class_peek(ATK_TYPE_UTIL));
  util->add_global_event_listener = UtilAddGlobalEventListener;
  util->remove_global_event_listener = UtilRemoveGlobalEventListener;
  util->add_key_event_listener = UtilAddKeyEventListener;
  util->remove_key_event_listener = UtilRemoveKeyEventListener;
  util->get_root = UtilGetRoot;
  util->get_toolkit_name = UtilGetToolkitName;
  util->get_toolkit_version = UtilGetToolkitVersion;
}

void InstallUtil() {
  static const GType type = RegisterType(ATK_TYPE_UTIL, "VizorUtil", sizeof(AtkUtilClass), UtilClassInit,
                                         sizeof(AtkUtil));
  // Kept for the life of the process: the hooks stay in place.
  static const gpointer klass = g_type_class_ref(type);
  (void)klass;
}

// ---------------------------------------------------------------------------------------------

TBridge::TBridge(TAccessible& frame, TWindowId window)
    : FGlib(TGlibSource::Acquire()), FFrame(frame), FWindow(window) {
  InstallUtil();
  FRoot = ATK_OBJECT(g_object_new(ApplicationType(), nullptr));
  // The program's name, as other toolkits name their application node.
  atk_object_set_name(FRoot, program_invocation_short_name);
  atk_object_set_role(FRoot, ATK_ROLE_APPLICATION);

  // Key releases go to screen readers too; the form itself selects presses only.
  FKeyReleases.emplace(FWindow);
  FFrameActive = TNativeWindow::FocusedWindow() == FWindow;

  TAccessible::SetObserver(this);
  TEventLoop& loop = TEventLoop::Instance();
  loop.AddPollSource(this);
  FKeyFilterId = loop.AddKeyFilter([this](const TKeyEvent& key) { return KeyEvent(key); });
  FFocusWatcherId = WatchFocus([this](const TFocusEvent& focus) {
    if (focus.Window == FWindow) FocusChanged(focus);
  });
}

TBridge::~TBridge() {
  TEventLoop& loop = TEventLoop::Instance();
  loop.RemoveFilter(FKeyFilterId);
  loop.RemoveFilter(FFocusWatcherId);
  loop.RemovePollSource(this);
  TAccessible::SetObserver(nullptr);
  FKeyReleases.reset();
  for (auto& [node, object] : FObjects) {
    object->Data->Node = nullptr;
    g_object_unref(object);
  }
  g_object_unref(FRoot);
}

AtkObject* TBridge::Wrap(TAccessible* node) {
  if (node == nullptr) return nullptr;
  auto found = FObjects.find(node);
  if (found != FObjects.end()) return ATK_OBJECT(found->second);
  const GType type = node == &FFrame                       ? FrameType()
                     : !node->AccessibleActionName().empty() ? ButtonType()
                                                             : NodeType();
  auto* object = reinterpret_cast<TNodeObject*>(g_object_new(type, nullptr));
  TNodeData& data = *object->Data;
  data.Node = node;
  // Whoever asks for it from now on is told of changes from what it is now.
  data.SentName = node->AccessibleName();
  data.SentDescription = node->AccessibleDescription();
  data.SentBounds = node->AccessibleBounds();
  FObjects.emplace(node, object);
  data.SentStates = StatesOf(object);
  return ATK_OBJECT(object);
}

uint64_t TBridge::StatesOf(TNodeObject* object) const {
  const TAccessible* node = object->Data->Node;
  if (node == nullptr) return Bit(ATK_STATE_DEFUNCT);
  const TAccessibleStates states = node->AccessibleStates();
  uint64_t bits = 0;
  for (const auto& [ours, atk] : StateMap) {
    if (states.Contains(ours)) bits |= Bit(atk);
  }
  if (node == &FFrame && FFrameActive) bits |= Bit(ATK_STATE_ACTIVE);
  return bits;
}

void TBridge::QueueAction(TNodeObject* object) { FActions.push_back(object); }

void TBridge::AccessibleChanged(TAccessible& node, TAccessibleChange change) {
  auto found = FObjects.find(&node);
  if (found == FObjects.end()) return;  // nobody has asked for it: nothing to tell
  TNodeObject* object = found->second;
  switch (change) {
    // A description goes with the name, at the name's pace: the readout's colour name changes
    // with its text.
    case TAccessibleChange::acName:
    case TAccessibleChange::acDescription:
      NameChanged(object);
      break;
    case TAccessibleChange::acRole:
      FGlib.Touch();
      g_object_notify(G_OBJECT(object), "accessible-role");
      break;
    case TAccessibleChange::acStates:
      SendStates(object);
      break;
    case TAccessibleChange::acBounds:
      SendBounds(object);
      break;
  }
}

void TBridge::AccessibleDestroyed(TAccessible& node) {
  auto found = FObjects.find(&node);
  if (found == FObjects.end()) return;
  TNodeObject* object = found->second;
  FObjects.erase(found);
  Forget(object);
}

void TBridge::Forget(TNodeObject* object) {
  // Nothing is sent from here: the node is half destroyed and its parent may be too.
  object->Data->Node = nullptr;
  std::erase(FDueNames, object);
  std::erase(FActions, object);
  g_object_unref(object);
}

// ATK sends a name on every set, equal or not; we send only real changes, and a coalesced node
// at most once per interval: at once after a quiet spell, else when the interval is up.
void TBridge::NameChanged(TNodeObject* object) {
  TNodeData& data = *object->Data;
  if (data.Node->AccessibleUpdates() == TAccessibleUpdates::auAtOnce) {
    SendName(object);
    return;
  }
  if (data.NameDue) return;  // it will send whatever the name is by then
  if (TClock::now() - data.NameSentAt >= NameInterval) {
    SendName(object);
    return;
  }
  data.NameDue = true;
  FDueNames.push_back(object);
}

void TBridge::SendName(TNodeObject* object) {
  TNodeData& data = *object->Data;
  std::string name = data.Node->AccessibleName();
  std::string description = data.Node->AccessibleDescription();
  const bool nameChanged = name != data.SentName, descriptionChanged = description != data.SentDescription;
  if (!nameChanged && !descriptionChanged) return;
  data.NameSentAt = TClock::now();
  FGlib.Touch();
  // The description first: a reader that speaks the new name with its description has both.
  if (descriptionChanged) {
    data.SentDescription = std::move(description);
    g_object_notify(G_OBJECT(object), "accessible-description");
  }
  if (nameChanged) {
    data.SentName = std::move(name);
    g_object_notify(G_OBJECT(object), "accessible-name");
  }
}

void TBridge::SendStates(TNodeObject* object) {
  TNodeData& data = *object->Data;
  const uint64_t states = StatesOf(object);
  const uint64_t changed = states ^ data.SentStates;
  data.SentStates = states;
  if (changed != 0) FGlib.Touch();
  for (unsigned state = 0; state < 64; ++state) {
    if ((changed >> state) & 1u) {
      atk_object_notify_state_change(ATK_OBJECT(object), static_cast<AtkState>(state), (states >> state) & 1u);
    }
  }
}

void TBridge::SendBounds(TNodeObject* object) {
  TNodeData& data = *object->Data;
  const TRect bounds = data.Node->AccessibleBounds();
  if (bounds == data.SentBounds) return;
  data.SentBounds = bounds;
  AtkRectangle rect{bounds.Left, bounds.Top, bounds.Width(), bounds.Height()};
  FGlib.Touch();
  g_signal_emit_by_name(object, "bounds-changed", &rect);
}

// No descriptors of its own: the next coalesced name's turn may shorten the wait.
void TBridge::Prepare(std::vector<pollfd>&, int& timeoutMs) {
  if (FDueNames.empty()) return;
  TClock::time_point due = TClock::time_point::max();
  for (TNodeObject* object : FDueNames) due = std::min(due, object->Data->NameSentAt + NameInterval);
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - TClock::now()).count();
  const int waitMs = static_cast<int>(std::clamp<decltype(wait)>(wait, 0, 60000));
  timeoutMs = timeoutMs < 0 ? waitMs : std::min(timeoutMs, waitMs);
}

// Runs after GLib's dispatch of the same round, so an action asked for there is done at once.
void TBridge::Dispatch(std::span<const pollfd>) {
  if (!FDueNames.empty()) {
    const auto now = TClock::now();
    std::vector<TNodeObject*> due;
    std::erase_if(FDueNames, [&](TNodeObject* object) {
      if (object->Data->NameSentAt + NameInterval > now) return false;
      due.push_back(object);
      return true;
    });
    for (TNodeObject* object : due) {
      object->Data->NameDue = false;
      SendName(object);
    }
  }
  // One at a time, each taken off first: a click may throw, or end up destroying a node.
  while (!FActions.empty()) {
    TNodeObject* object = FActions.front();
    FActions.erase(FActions.begin());
    if (object->Data->Node != nullptr) object->Data->Node->DoAccessibleAction();
  }
}

// The key as GTK hands it to ATK: the keysym, the hardware code, the modifiers (whose bits are
// GDK's, so they go as they are), and as text what it types when that is printable (or typed
// with Control), else the keysym's name.
bool TBridge::KeyEvent(const TKeyEvent& key) {
  if (GKeyListeners.empty()) return false;
  std::string text = key.Text;
  if (text.empty() || ((key.Modifiers & kmControl) == 0 && !g_unichar_isgraph(g_utf8_get_char(text.c_str())))) {
    text = KeySymName(key.KeySym);
  }
  AtkKeyEventStruct atkEvent{};
  atkEvent.type = key.Press ? ATK_KEY_EVENT_PRESS : ATK_KEY_EVENT_RELEASE;
  atkEvent.state = key.Modifiers;
  atkEvent.keyval = key.KeySym;
  atkEvent.length = static_cast<gint>(text.size());
  atkEvent.string = text.data();
  atkEvent.keycode = static_cast<guint16>(key.Keycode);
  atkEvent.timestamp = static_cast<guint32>(key.Time);
  bool consumed = false;
  FGlib.Touch();  // the listener waits for the registry's answer, moving the bus's watches
  const std::vector<TKeyListener> listeners = GKeyListeners;  // a listener may remove itself
  for (const TKeyListener& listener : listeners) {
    if (listener.Listener(&atkEvent, listener.Data)) consumed = true;
  }
  return consumed;
}

void TBridge::FocusChanged(const TFocusEvent& focus) {
  using TMode = TFocusEvent::TMode;
  using TDetail = TFocusEvent::TDetail;
  // Grabs, pointer focus and moves between our own windows leave the frame as active as it was.
  if (focus.Mode == TMode::fmGrab || focus.Mode == TMode::fmUngrab) return;
  if (focus.Detail == TDetail::fdPointer || focus.Detail == TDetail::fdInferior) return;
  const bool active = focus.In;
  if (active == FFrameActive) return;
  FFrameActive = active;
  auto* frame = reinterpret_cast<TNodeObject*>(Wrap(&FFrame));
  SendStates(frame);
  FGlib.Touch();
  g_signal_emit_by_name(frame, active ? "activate" : "deactivate");
}

// An accessibility bus to talk to, without starting anything: a D-Bus library asked for a
// session bus where there is none would launch one.
bool BusAround() {
  const char* noBridge = std::getenv("NO_AT_BRIDGE");
  if (noBridge != nullptr && std::atoi(noBridge) == 1) return false;
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  if (set("AT_SPI_BUS_ADDRESS") || set("DBUS_SESSION_BUS_ADDRESS")) return true;
  // The bus launcher of a desktop session puts the address on the root window.
  return RootPropertySet("AT_SPI_BUS");
}

}  // namespace

bool StartAccessibility(TAccessible& frame, unsigned long window) {
  if (GBridge != nullptr) return true;
  if (!BusAround()) return false;
  // The window goes up now; connecting to the bus can take a moment when it has to be started.
  TEventLoop::Instance().Flush();
  auto bridge = std::make_unique<TBridge>(frame, window);
  GBridge = bridge.get();
  if (atk_bridge_adaptor_init(nullptr, nullptr) != 0) {
    // No bus after all, or no registry on it: Vizor goes on without accessibility.
    GBridge = nullptr;
    return false;
  }
  bridge.release();
  return true;
}

void StopAccessibility() {
  if (GBridge == nullptr) return;
  atk_bridge_adaptor_cleanup();
  delete GBridge;
  GBridge = nullptr;
}
