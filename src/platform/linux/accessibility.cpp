// The caret through AT-SPI 2: the focused object of the active window, its
// text interface, the caret offset and the extents of the character there
// in screen coordinates. libatspi is not thread-safe; one lock serves every call.
#include <atspi/atspi.h>
#include <gio/gio.h>

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/linux/backends.h"
#include "platform/linux/x11.h"

namespace platform::linux_backend {
namespace {

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

std::mutex& atspi_lock() {
  static std::mutex mutex;
  return mutex;
}

bool clear(GError*& error) {
  if (error == nullptr) return false;
  g_error_free(error);
  error = nullptr;
  return true;
}

bool has_state(AtspiAccessible* object, AtspiStateType state) {
  Ref<AtspiStateSet> states(atspi_accessible_get_state_set(object));
  return states && atspi_state_set_contains(states.get(), state);
}

Ref<AtspiAccessible> child(AtspiAccessible* parent, int index) {
  GError* error = nullptr;
  Ref<AtspiAccessible> out(atspi_accessible_get_child_at_index(parent, index, &error));
  if (clear(error)) return nullptr;
  return out;
}

int child_count(AtspiAccessible* object) {
  GError* error = nullptr;
  const int count = atspi_accessible_get_child_count(object, &error);
  return clear(error) ? 0 : count;
}

// The focused object under `window` through its collection interface: one
// question to the application instead of a walk over its whole tree.
Ref<AtspiAccessible> focused_by_collection(AtspiAccessible* window) {
  Ref<AtspiCollection> collection(atspi_accessible_get_collection_iface(window));
  if (!collection) return nullptr;
  Ref<AtspiStateSet> states(atspi_state_set_new(nullptr));
  atspi_state_set_add(states.get(), ATSPI_STATE_FOCUSED);
  Ref<AtspiMatchRule> rule(atspi_match_rule_new(states.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                                ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL,
                                                nullptr, ATSPI_Collection_MATCH_ALL, FALSE));
  GError* error = nullptr;
  GArray* matches = atspi_collection_get_matches(collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                 1, TRUE, &error);
  if (clear(error) || matches == nullptr) return nullptr;
  Ref<AtspiAccessible> found;
  if (matches->len > 0) found.reset(static_cast<AtspiAccessible*>(g_object_ref(g_array_index(matches, AtspiAccessible*, 0))));
  for (guint i = 0; i < matches->len; ++i) g_object_unref(g_array_index(matches, AtspiAccessible*, i));
  g_array_free(matches, TRUE);
  return found;
}

// A bounded walk for toolkits without the collection interface.
Ref<AtspiAccessible> focused_by_walk(AtspiAccessible* object, int& budget) {
  if (--budget < 0) return nullptr;
  if (has_state(object, ATSPI_STATE_FOCUSED)) return Ref<AtspiAccessible>(static_cast<AtspiAccessible*>(g_object_ref(object)));
  const int count = child_count(object);
  for (int i = 0; i < count && budget >= 0; ++i) {
    auto kid = child(object, i);
    if (!kid || !has_state(kid.get(), ATSPI_STATE_SHOWING)) continue;
    if (auto found = focused_by_walk(kid.get(), budget)) return found;
  }
  return nullptr;
}

// The process of the window manager's active window. Under the AT-SPI lock;
// the connection is the lookup's own and stays open.
std::optional<long> front_pid() {
  static Display* display = x11::open_display().release();
  if (display == nullptr) return std::nullopt;
  const auto window = x11::active_window(display);
  if (!window) return std::nullopt;
  return x11::window_pid(display, *window);
}

class AtspiElement final : public AxElement {
 public:
  // Null `object`: the desktop, whose focused element is searched for.
  explicit AtspiElement(Ref<AtspiAccessible> object) : object_(std::move(object)) {}

  void set_messaging_timeout(double seconds) override {
    std::lock_guard lock(atspi_lock());
    const int ms = static_cast<int>(seconds * 1000);
    atspi_set_timeout(ms, ms);
  }

  std::unique_ptr<AxElement> focused_element() override {
    std::lock_guard lock(atspi_lock());
    if (object_) return nullptr;
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return nullptr;
    // An application that does not answer costs a time-out for each question,
    // and only the front one's are needed. (The process ids come from the
    // bus, not from the applications.)
    const int count = child_count(desktop.get());
    std::vector<Ref<AtspiAccessible>> apps;
    std::vector<std::optional<long>> pids;
    for (int a = 0; a < count; ++a) {
      auto app = child(desktop.get(), a);
      if (!app) continue;
      GError* error = nullptr;
      const guint pid = atspi_accessible_get_process_id(app.get(), &error);
      pids.push_back(clear(error) ? std::nullopt : std::optional<long>(pid));
      apps.push_back(std::move(app));
    }
    for (const size_t index : applications_to_ask(pids, front_pid(), getpid())) {
      AtspiAccessible* app = apps[index].get();
      const int windows = child_count(app);
      for (int w = 0; w < windows; ++w) {
        auto window = child(app, w);
        if (!window || !has_state(window.get(), ATSPI_STATE_ACTIVE)) continue;
        auto found = focused_by_collection(window.get());
        int budget = 2000;
        if (!found) found = focused_by_walk(window.get(), budget);
        if (found) return std::make_unique<AtspiElement>(std::move(found));
      }
    }
    return nullptr;
  }

  // The caret, as a range of length 0 at its offset; with text selected, at
  // the start of the selection (the caret is at whichever end it was dragged to).
  std::optional<CharRange> selected_text_range() override {
    std::lock_guard lock(atspi_lock());
    if (!object_) return std::nullopt;
    Ref<AtspiText> text(atspi_accessible_get_text_iface(object_.get()));
    if (!text) return std::nullopt;
    GError* error = nullptr;
    if (atspi_text_get_n_selections(text.get(), &error) > 0 && !clear(error)) {
      AtspiRange* selected = atspi_text_get_selection(text.get(), 0, &error);
      if (!clear(error) && selected != nullptr) {
        const int start = std::min(selected->start_offset, selected->end_offset);
        g_free(selected);
        if (start >= 0) return CharRange{start, 0};
      } else if (selected != nullptr) {
        g_free(selected);
      }
    }
    clear(error);
    const int offset = atspi_text_get_caret_offset(text.get(), &error);
    if (clear(error) || offset < 0) return std::nullopt;
    return CharRange{offset, 0};
  }

  std::optional<Rect> bounds_for_range(CharRange range) override {
    // Asked before the lock: it waits for the main thread.
    const auto [origin_x, origin_y] = primary_origin();
    std::lock_guard lock(atspi_lock());
    if (!object_) return std::nullopt;
    Ref<AtspiText> text(atspi_accessible_get_text_iface(object_.get()));
    if (!text) return std::nullopt;
    auto extents = [&](int64_t offset) -> std::optional<Rect> {
      GError* error = nullptr;
      AtspiRect* r = atspi_text_get_character_extents(text.get(), static_cast<gint>(offset), ATSPI_COORD_TYPE_SCREEN,
                                                      &error);
      if (clear(error) || r == nullptr) return std::nullopt;
      Rect out{static_cast<double>(r->x - origin_x), static_cast<double>(r->y - origin_y),
               static_cast<double>(r->width), static_cast<double>(r->height)};
      g_free(r);
      return out;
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
  Ref<AtspiAccessible> object_;
};

class AtspiAccessibility final : public Accessibility {
 public:
  // libatspi ends the process (a GLib g_error) at its first question when it
  // has no bus, and a failed atspi_init() is final for the process: so it is
  // started only once the bus answers, and until then each caller is told
  // there is nothing to ask, which leaves the HUD near the pointer.
  std::unique_ptr<AxElement> system_wide() override {
    std::lock_guard lock(atspi_lock());
    // The library's state is the process's, whichever object asks.
    static State state = State::Unstarted;
    if (state == State::Unstarted && accessibility_bus_answers()) {
      // 0: started now; 1: started before; anything else: no bus.
      const int rc = atspi_init();
      state = rc == 0 || rc == 1 ? State::Ready : State::Failed;
    }
    if (state != State::Ready) return nullptr;
    return std::make_unique<AtspiElement>(nullptr);
  }

 private:
  enum class State { Unstarted, Ready, Failed };
};

}  // namespace

// This process's own windows are never asked: their answers come from its main
// loop, over the one connection to the accessibility bus that libatspi shares
// with GTK's bridge, and while a thread waits on that connection for an answer
// libdbus reads the question to this process off it and leaves it queued,
// unseen by the main loop, until the wait times out (a quarter of a second per
// question, on a show of the HUD now and then). Where the program's own window
// is in front, the pointer stands in for its caret.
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

bool accessibility_bus_answers() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (clear(error) || bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 500, nullptr,
                                                &error);
  g_object_unref(bus);
  if (clear(error) || reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

std::unique_ptr<Accessibility> make_atspi_accessibility() { return std::make_unique<AtspiAccessibility>(); }

}  // namespace platform::linux_backend
