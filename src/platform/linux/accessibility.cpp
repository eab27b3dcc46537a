// The caret through AT-SPI 2: the focused object of the active window, its
// text interface, the caret offset and the extents of the character there
// in screen coordinates, asked in the bus protocol's own terms over the
// back end's own connection (see the header for why not libatspi's).
#include "platform/linux/accessibility.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/linux/backends.h"
#include "platform/linux/x11.h"

namespace platform::linux_backend {
namespace {

constexpr const char* ACCESSIBLE = "org.a11y.atspi.Accessible";
constexpr const char* COLLECTION = "org.a11y.atspi.Collection";
constexpr const char* TEXT = "org.a11y.atspi.Text";
constexpr const char* REGISTRY = "org.a11y.atspi.Registry";
constexpr const char* ROOT_PATH = "/org/a11y/atspi/accessible/root";
constexpr const char* NULL_PATH = "/org/a11y/atspi/null";
// Finding the bus and connecting to it, on the first placement.
constexpr int CONNECT_TIMEOUT_MS = 500;

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Connection = std::unique_ptr<GDBusConnection, ObjectUnref>;

bool clear(GError*& error) {
  if (error == nullptr) return false;
  g_error_free(error);
  error = nullptr;
  return true;
}

// An object on the accessibility bus: the name of the application's
// connection and the object's path there.
struct Object {
  std::string bus_name;
  std::string path;
};

// The questions of one placement, each bounded by the messaging time-out
// (GDBus's own default until one is set).
class Bus {
 public:
  explicit Bus(GDBusConnection* connection) : connection_(connection) {}

  void set_timeout_ms(int ms) { timeout_ms_ = ms; }
  int timeout_ms() const { return timeout_ms_; }

  Variant call(const std::string& bus_name, const std::string& path, const char* interface, const char* method,
               GVariant* args, const char* reply_type) const {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection_, bus_name.c_str(), path.c_str(), interface, method,
                                                  args, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  timeout_ms_, nullptr, &error);
    if (clear(error)) return nullptr;
    return Variant(reply);
  }
  Variant call(const Object& object, const char* interface, const char* method, GVariant* args,
               const char* reply_type) const {
    return call(object.bus_name, object.path, interface, method, args, reply_type);
  }

  std::optional<int> int_property(const Object& object, const char* interface, const char* name) const {
    auto reply = call(object, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name), "(v)");
    if (!reply) return std::nullopt;
    GVariant* boxed = nullptr;
    g_variant_get(reply.get(), "(v)", &boxed);
    Variant value(boxed);
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_INT32)) return std::nullopt;
    return g_variant_get_int32(value.get());
  }

  // Read through "(a(so))", the children's and the matches' reply.
  static std::vector<Object> objects_of(const Variant& reply) {
    std::vector<Object> out;
    if (!reply) return out;
    GVariantIter* items = nullptr;
    g_variant_get(reply.get(), "(a(so))", &items);
    const char* name = nullptr;
    const char* path = nullptr;
    while (g_variant_iter_next(items, "(&s&o)", &name, &path)) {
      if (std::string_view(path) != NULL_PATH) out.push_back({name, path});
    }
    g_variant_iter_free(items);
    return out;
  }

  std::vector<Object> children(const Object& object) const {
    return objects_of(call(object, ACCESSIBLE, "GetChildren", nullptr, "(a(so))"));
  }

  bool has_state(const Object& object, AtspiStateType state) const {
    auto reply = call(object, ACCESSIBLE, "GetState", nullptr, "(au)");
    if (!reply) return false;
    GVariantIter* words = nullptr;
    g_variant_get(reply.get(), "(au)", &words);
    guint32 word = 0;
    bool set = false;
    for (unsigned index = 0; g_variant_iter_next(words, "u", &word); ++index) {
      if (index == static_cast<unsigned>(state) / 32) set = (word >> (static_cast<unsigned>(state) % 32)) & 1U;
    }
    g_variant_iter_free(words);
    return set;
  }

  // The process behind an application's connection, as the bus knows it.
  std::optional<long> process_of(const std::string& bus_name) const {
    auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "GetConnectionUnixProcessID", g_variant_new("(s)", bus_name.c_str()), "(u)");
    if (!reply) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply.get(), "(u)", &pid);
    return static_cast<long>(pid);
  }

 private:
  GDBusConnection* connection_;
  int timeout_ms_ = -1;
};

// The focused object under `window` through its collection interface: one
// question to the application instead of a walk over its whole tree.
std::optional<Object> focused_by_collection(const Bus& bus, const Object& window) {
  // A rule of the form the collection interface takes: states, attributes,
  // roles and interfaces, each with how it must match, and whether to invert.
  GVariantBuilder states;
  g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
  const uint64_t focused = uint64_t{1} << ATSPI_STATE_FOCUSED;
  g_variant_builder_add(&states, "i", static_cast<gint32>(focused & 0xffffffffU));
  g_variant_builder_add(&states, "i", static_cast<gint32>(focused >> 32));
  GVariantBuilder roles;
  g_variant_builder_init(&roles, G_VARIANT_TYPE("ai"));
  for (int i = 0; i < 4; ++i) g_variant_builder_add(&roles, "i", 0);
  const gint32 all = ATSPI_Collection_MATCH_ALL;
  GVariant* rule = g_variant_new("(aiia{ss}iaiiasib)", &states, all, nullptr, all, &roles, all, nullptr, all, FALSE);
  auto reply = bus.call(window, COLLECTION, "GetMatches",
                        g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule,
                                      static_cast<guint32>(ATSPI_Collection_SORT_ORDER_CANONICAL), 1, TRUE),
                        "(a(so))");
  auto found = Bus::objects_of(reply);
  if (found.empty()) return std::nullopt;
  return found.front();
}

// A bounded walk for toolkits without the collection interface.
std::optional<Object> focused_by_walk(const Bus& bus, const Object& object, int& budget) {
  if (--budget < 0) return std::nullopt;
  if (bus.has_state(object, ATSPI_STATE_FOCUSED)) return object;
  for (const auto& kid : bus.children(object)) {
    if (budget < 0) break;
    if (!bus.has_state(kid, ATSPI_STATE_SHOWING)) continue;
    if (auto found = focused_by_walk(bus, kid, budget)) return found;
  }
  return std::nullopt;
}

// The process of the window manager's active window. The display is the
// lookup's own and stays open; Xlib wants one thread at a time on it.
std::optional<long> front_pid() {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  static Display* display = x11::open_display().release();
  if (display == nullptr) return std::nullopt;
  const auto window = x11::active_window(display);
  if (!window) return std::nullopt;
  return x11::window_pid(display, *window);
}

// Where the accessibility bus listens: the environment's word for it, else
// the session bus's launcher's.
std::optional<std::string> bus_address() {
  if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address != nullptr && *address != '\0') {
    return address;
  }
  GError* error = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (clear(error) || session == nullptr) return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                                CONNECT_TIMEOUT_MS, nullptr, &error);
  g_object_unref(session);
  if (clear(error) || reply == nullptr) return std::nullopt;
  const char* text = nullptr;
  g_variant_get(reply, "(&s)", &text);
  std::string out = text;
  g_variant_unref(reply);
  return out;
}

// A connection of our own to `address`, given up after the connect time-out
// (a bus that does not answer would otherwise hold the press for good).
Connection connect(const std::string& address) {
  struct Pending {
    GDBusConnection* connection = nullptr;
    bool done = false;
  } pending;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancellable = g_cancellable_new();
  g_dbus_connection_new_for_address(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Pending*>(data);
        GError* error = nullptr;
        out->connection = g_dbus_connection_new_for_address_finish(result, &error);
        clear(error);
        out->done = true;
      },
      &pending);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CONNECT_TIMEOUT_MS);
  while (!pending.done) {
    if (std::chrono::steady_clock::now() > deadline) g_cancellable_cancel(cancellable);
    // Waits for an event, or a tenth of the time-out at most, to look at the clock again.
    GSource* tick = g_timeout_source_new(CONNECT_TIMEOUT_MS / 10);
    g_source_set_callback(tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, context);
    g_main_context_iteration(context, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  g_object_unref(cancellable);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (pending.connection == nullptr) return nullptr;
  // The connection must outlive a bus that goes away: it is then closed, and a new one made.
  g_dbus_connection_set_exit_on_close(pending.connection, FALSE);
  return Connection(pending.connection);
}

class AtspiElement final : public AxElement {
 public:
  // No `object`: the desktop, whose focused element is searched for.
  AtspiElement(std::shared_ptr<GDBusConnection> connection, std::optional<Object> object, int timeout_ms)
      : connection_(std::move(connection)), bus_(connection_.get()), object_(std::move(object)) {
    bus_.set_timeout_ms(timeout_ms);
  }

  void set_messaging_timeout(double seconds) override { bus_.set_timeout_ms(static_cast<int>(seconds * 1000)); }

  std::unique_ptr<AxElement> focused_element() override {
    if (object_) return nullptr;
    // An application that does not answer costs a time-out for each question,
    // and only the front one's are needed. (The process ids come from the
    // bus, not from the applications.)
    const auto apps = bus_.children(Object{REGISTRY, ROOT_PATH});
    std::vector<std::optional<long>> pids;
    pids.reserve(apps.size());
    for (const auto& app : apps) pids.push_back(bus_.process_of(app.bus_name));
    for (const size_t index : applications_to_ask(pids, front_pid(), getpid())) {
      for (const auto& window : bus_.children(apps[index])) {
        if (!bus_.has_state(window, ATSPI_STATE_ACTIVE)) continue;
        auto found = focused_by_collection(bus_, window);
        int budget = 2000;
        if (!found) found = focused_by_walk(bus_, window, budget);
        if (found) return std::make_unique<AtspiElement>(connection_, std::move(found), bus_.timeout_ms());
      }
    }
    return nullptr;
  }

  // The caret, as a range of length 0 at its offset; with text selected, at
  // the start of the selection (the caret is at whichever end it was dragged to).
  std::optional<CharRange> selected_text_range() override {
    if (!object_) return std::nullopt;
    if (auto count = bus_.call(*object_, TEXT, "GetNSelections", nullptr, "(i)")) {
      gint32 n = 0;
      g_variant_get(count.get(), "(i)", &n);
      if (n > 0) {
        if (auto range = bus_.call(*object_, TEXT, "GetSelection", g_variant_new("(i)", 0), "(ii)")) {
          gint32 start = 0, end = 0;
          g_variant_get(range.get(), "(ii)", &start, &end);
          if (std::min(start, end) >= 0) return CharRange{std::min(start, end), 0};
        }
      }
    }
    const auto offset = bus_.int_property(*object_, TEXT, "CaretOffset");
    if (!offset || *offset < 0) return std::nullopt;
    return CharRange{*offset, 0};
  }

  std::optional<Rect> bounds_for_range(CharRange range) override {
    if (!object_) return std::nullopt;
    const auto [origin_x, origin_y] = primary_origin();
    auto extents = [&](int64_t offset) -> std::optional<Rect> {
      auto reply = bus_.call(*object_, TEXT, "GetCharacterExtents",
                             g_variant_new("(iu)", static_cast<gint32>(offset),
                                           static_cast<guint32>(ATSPI_COORD_TYPE_SCREEN)),
                             "(iiii)");
      if (!reply) return std::nullopt;
      gint32 x = 0, y = 0, width = 0, height = 0;
      g_variant_get(reply.get(), "(iiii)", &x, &y, &width, &height);
      return Rect{static_cast<double>(x - origin_x), static_cast<double>(y - origin_y), static_cast<double>(width),
                  static_cast<double>(height)};
    };
    auto here = extents(range.location);
    if (here && here->width > 0 && here->height > 0) return Rect{here->x, here->y, 0, here->height};
    // After the last character there is no character: the caret stands at
    // the right edge of the one before it.
    if (range.location > 0) {
      if (auto before = extents(range.location - 1); before && before->height > 0) {
        return Rect{before->x + before->width, before->y, 0, before->height};
      }
    }
    return here;
  }

 private:
  std::shared_ptr<GDBusConnection> connection_;
  Bus bus_;
  std::optional<Object> object_;
};

class AtspiAccessibility final : public Accessibility {
 public:
  // Without a bus each caller is told there is nothing to ask, which leaves
  // the HUD near the pointer; the next placement tries again.
  std::unique_ptr<AxElement> system_wide() override {
    std::lock_guard lock(mutex_);
    if (!connection_ || g_dbus_connection_is_closed(connection_.get())) {
      connection_.reset();
      if (auto address = bus_address()) {
        if (auto made = connect(*address)) connection_ = std::shared_ptr<GDBusConnection>(made.release(), ObjectUnref{});
      }
    }
    if (!connection_) return nullptr;
    return std::make_unique<AtspiElement>(connection_, std::nullopt, -1);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<GDBusConnection> connection_;
};

}  // namespace

// This process's own windows are never asked: GTK's bridge answers for them
// on the main loop, which a lookup made on the main thread (the tray's retry)
// would itself be holding up until each question timed out. Where the
// program's own window is in front, the pointer stands in for its caret.
std::vector<size_t> applications_to_ask(const std::vector<std::optional<long>>& pids, std::optional<long> front,
                                        long self) {
  std::vector<size_t> out;
  if (front == self) return out;
  for (size_t i = 0; i < pids.size(); ++i) {
    if (front && pids[i] == front) out.push_back(i);
  }
  if (!out.empty()) return out;
  for (size_t i = 0; i < pids.size(); ++i) {
    if (pids[i] != self) out.push_back(i);
  }
  return out;
}

bool accessibility_bus_answers() { return bus_address().has_value(); }

std::unique_ptr<Accessibility> make_atspi_accessibility() { return std::make_unique<AtspiAccessibility>(); }

}  // namespace platform::linux_backend
