// The general pasteboard as the CLIPBOARD selection, through GTK on the main
// thread. The selection holds one item: its types are the targets its owner
// offers. While this program owns it, the main loop serves other clients'
// requests, so calls are carried to the main thread and awaited, never run
// while holding it up. The change count counts this program's own writes and
// every change of owner it did not cause.
//
// As the owner, this program serves every request for its contents, and X
// names the window each request is for: a paste's contents stay until the
// client of the window in front has asked for them.
#include "platform/linux/x11.h"
// Before GDK's X header: x11.h takes back Xlib's Status macro, which would
// rename the program's own Status.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <xcb/xcb.h>

#include <atomic>
#include <memory>
#include <set>
#include <utility>

#include "platform/linux/backends.h"
#include "platform/linux/gtk_main.h"

namespace platform::linux_backend {
namespace {

// Targets that describe the selection rather than hold its contents.
const std::set<std::string> META_TARGETS = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS"};

// Served through GTK's text conversions (UTF8_STRING, STRING, text/plain, ...).
constexpr guint TEXT_INFO = G_MAXUINT;

// What the main loop reaches: the signal handler and the serving callback.
// Main thread only, but for the count.
struct Clipboard {
  GdkAtom selection = GDK_SELECTION_CLIPBOARD;
  GtkClipboard* clipboard = nullptr;
  GObject* owner = nullptr;  // the owner of our writes; tells them from others'
  PasteboardItem served;
  std::atomic<int64_t> count{0};
  // Our last write holds the selection, as far as the owner-change events tell.
  // Not GTK's owner: GTK drops that on the selection-clear event, which comes
  // before the owner change is counted.
  bool ours = false;
  int counted_early = 0;  // changes of owner counted before their events arrived
  // A paste waiting for the front window's client to read it, and that window.
  std::shared_ptr<PasteWatch> watch;
  Window front = None;
  bool front_ours = false;  // the window is this program's own (its requests never reach X)
};

// The request for a selection that GTK is handling now: the X window it is
// for. A conversion for this process's own window is served without X, so
// none is current then. Main thread.
struct Request {
  bool current = false;
  Window requestor = None;
};
Request current_request;

void handle_event(GdkEvent* event, gpointer) {
  if (event->type != GDK_SELECTION_REQUEST) {
    gtk_main_do_event(event);
    return;
  }
  GdkWindow* requestor = event->selection.requestor;
  // A nested main loop may handle another request meanwhile.
  const Request outer = std::exchange(
      current_request, Request{true, requestor != nullptr ? gdk_x11_window_get_xid(requestor) : None});
  gtk_main_do_event(event);
  current_request = outer;
}

// The bits of a resource id that its client chose; the others are the base
// that the server gave the client, the same for every window it makes.
XID client_id_mask() {
  static const XID mask = [] {
    XID found = 0x001fffff;  // what the X.Org server gives every client
    const char* name = gdk_display_get_name(gdk_display_get_default());
    xcb_connection_t* connection = xcb_connect(name, nullptr);
    if (xcb_connection_has_error(connection) == 0) found = xcb_get_setup(connection)->resource_id_mask;
    xcb_disconnect(connection);
    return found;
  }();
  return mask;
}

bool same_client(Window a, Window b) {
  const XID mask = client_id_mask();
  return a != None && b != None && (a & ~mask) == (b & ~mask);
}

// The window the paste key stroke goes to: the input focus, else the window
// manager's active window. Main thread.
Window front_window() {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus != None && focus != PointerRoot) return focus;
  return x11::active_window(display).value_or(None);
}

// The paste's contents are gone from the selection: the wait is over.
void end_watch(Clipboard& c) {
  if (auto watch = std::exchange(c.watch, nullptr)) watch->replaced();
}

void owner_changed(GtkClipboard* clipboard, GdkEvent*, gpointer state) {
  auto* self = static_cast<Clipboard*>(state);
  // Our own writes were counted when they were made.
  if (gtk_clipboard_get_owner(clipboard) == self->owner) return;
  self->ours = false;
  end_watch(*self);
  if (self->counted_early > 0) {
    --self->counted_early;
  } else {
    ++self->count;
  }
}

// The events of another program taking the selection may still be on their
// way when the count is read; the server knows at once. Main thread.
void count_taken_selection(Clipboard& c) {
  if (!c.ours || gdk_selection_owner_get(c.selection) != nullptr) return;
  c.ours = false;
  ++c.counted_early;
  ++c.count;
  end_watch(c);
}

void serve(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer owner) {
  auto* self = static_cast<Clipboard*>(g_object_get_data(G_OBJECT(owner), "pasteboard"));
  if (self == nullptr) return;
  if (self->watch) {
    const bool front = current_request.current ? same_client(current_request.requestor, self->front) : self->front_ours;
    if (front) self->watch->read();
  }
  for (guint i = 0; i < self->served.size(); ++i) {
    const auto& [type, bytes] = self->served[i];
    if (info == TEXT_INFO && type == PLAIN_TEXT_TYPE) {
      gtk_selection_data_set_text(selection, reinterpret_cast<const gchar*>(bytes.data()),
                                  static_cast<gint>(bytes.size()));
      return;
    }
    if (info == i) {
      gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8, bytes.data(),
                             static_cast<gint>(bytes.size()));
      return;
    }
  }
}

// How long the owner of the selection has to answer one request of ours: as long as the front
// application has to ask for a paste, since the owner is often that application, busy for a
// moment. One that is stopped or hung never answers, and GTK's own wait would hold the paste for
// its 30 s; what it holds is then unreadable, as it is after GTK's wait. (It holds the selection
// only until the paste's restore, so only one paste waits for it.)
constexpr guint ANSWER_BOUND_MS = 5000;

// The owner's answer to a request for `target` (a copy, which the caller frees; none when it
// had none or did not answer in time), waited for in a nested main loop. Main thread.
GtkSelectionData* request_bounded(GtkClipboard* clipboard, GdkAtom target, bool& answered) {
  // Shared with the callback, which GTK calls in any case, after the bound too.
  struct Answer {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    GtkSelectionData* data = nullptr;
    bool answered = false;
    bool timed_out = false;
    bool abandoned = false;
    ~Answer() {
      if (data != nullptr) gtk_selection_data_free(data);
      g_main_loop_unref(loop);
    }
  };
  auto answer = std::make_shared<Answer>();
  gtk_clipboard_request_contents(
      clipboard, target,
      [](GtkClipboard*, GtkSelectionData* data, gpointer held) {
        const std::unique_ptr<std::shared_ptr<Answer>> owned(static_cast<std::shared_ptr<Answer>*>(held));
        Answer& a = **owned;
        a.answered = true;
        if (!a.abandoned && data != nullptr) a.data = gtk_selection_data_copy(data);
        g_main_loop_quit(a.loop);
      },
      new std::shared_ptr<Answer>(answer));
  if (!answer->answered) {
    const guint timer = g_timeout_add(
        ANSWER_BOUND_MS,
        [](gpointer raw) {
          auto* a = static_cast<Answer*>(raw);
          a->timed_out = true;
          g_main_loop_quit(a->loop);
          return G_SOURCE_REMOVE;
        },
        answer.get());
    g_main_loop_run(answer->loop);
    if (!answer->timed_out) g_source_remove(timer);
  }
  answered = answer->answered;
  answer->abandoned = !answer->answered;
  return std::exchange(answer->data, nullptr);
}

class GtkPasteboard final : public Pasteboard {
 public:
  explicit GtkPasteboard(GdkAtom selection) { state_->selection = selection; }

  // The main loop lets go of the clipboard later; if it has stopped, the
  // process is ending and there is nothing to let go of.
  ~GtkPasteboard() override {
    gtk_main::run_on_main([state = state_] {
      if (state->owner == nullptr) return;
      g_signal_handlers_disconnect_by_data(state->clipboard, state.get());
      if (gtk_clipboard_get_owner(state->clipboard) == state->owner) gtk_clipboard_clear(state->clipboard);
      g_object_unref(state->owner);
    });
  }

  std::optional<std::vector<std::vector<std::string>>> item_types() override {
    std::optional<std::vector<std::vector<std::string>>> out;
    on_main([&](Clipboard& c) {
      std::vector<std::string> types;
      GdkAtom* atoms = nullptr;
      gint count = 0;
      bool answered = false;
      GtkSelectionData* targets = request_bounded(c.clipboard, gdk_atom_intern_static_string("TARGETS"), answered);
      // An owner that does not answer is asked nothing more of this reading.
      unanswered_ = !answered;
      if (targets != nullptr && gtk_selection_data_get_targets(targets, &atoms, &count)) {
        for (gint i = 0; i < count; ++i) {
          gchar* name = gdk_atom_name(atoms[i]);
          if (!META_TARGETS.contains(name)) types.emplace_back(name);
          g_free(name);
        }
        g_free(atoms);
      }
      if (targets != nullptr) gtk_selection_data_free(targets);
      out.emplace();
      if (!types.empty()) out->push_back(std::move(types));
    });
    return out;
  }

  std::optional<Bytes> data(size_t item, const std::string& type) override {
    std::optional<Bytes> out;
    if (item != 0) return out;
    on_main([&](Clipboard& c) {
      if (unanswered_) return;
      bool answered = false;
      GtkSelectionData* selection = request_bounded(c.clipboard, gdk_atom_intern(type.c_str(), FALSE), answered);
      unanswered_ = !answered;
      if (selection == nullptr) return;
      const gint length = gtk_selection_data_get_length(selection);
      if (length >= 0) {
        const guchar* bytes = gtk_selection_data_get_data(selection);
        out.emplace(bytes, bytes + length);
      }
      gtk_selection_data_free(selection);
    });
    return out;
  }

  int64_t clear_contents() override {
    on_main([&](Clipboard& c) { (void)own(c, {}); });
    return state_->count.load();
  }

  bool set_string(std::string_view text) override {
    bool ok = false;
    on_main([&](Clipboard& c) { ok = own(c, {{std::string(PLAIN_TEXT_TYPE), Bytes(text.begin(), text.end())}}); });
    return ok;
  }

  // The selection has a single item: the items' pairs are offered together,
  // the first pair of each type winning.
  bool write_items(const std::vector<PasteboardItem>& items) override {
    PasteboardItem merged;
    std::set<std::string> seen;
    for (const auto& item : items) {
      for (const auto& pair : item) {
        if (seen.insert(pair.first).second) merged.push_back(pair);
      }
    }
    bool ok = false;
    on_main([&](Clipboard& c) { ok = own(c, std::move(merged)); });
    return ok;
  }

  // X drops a selection with its owner. The desktop's clipboard manager
  // (the CLIPBOARD_MANAGER protocol) copies every target first, when one
  // runs; GTK waits for it, and returns at once when none runs.
  void keep_after_exit() override {
    on_main([](Clipboard& c) {
      if (!c.ours || gtk_clipboard_get_owner(c.clipboard) != c.owner) return;
      gtk_clipboard_set_can_store(c.clipboard, nullptr, 0);
      gtk_clipboard_store(c.clipboard);
    });
  }

  bool watch_front_read(const std::shared_ptr<PasteWatch>& watch) override {
    bool watching = false;
    on_main([&](Clipboard& c) {
      end_watch(c);
      if (!c.ours) return;
      c.front = front_window();
      c.front_ours =
          c.front != None && gdk_x11_window_lookup_for_display(gdk_display_get_default(), c.front) != nullptr;
      c.watch = watch;
      watch->watching();
      watching = true;
    });
    return watching;
  }

  int64_t change_count() override {
    on_main(count_taken_selection);  // with the owner changes already queued
    return state_->count.load();
  }

 private:
  // Runs `fn` on the main thread once the clipboard is set up; without GTK nothing runs.
  void on_main(const std::function<void(Clipboard&)>& fn) {
    if (!gtk_main::available()) return;
    gtk_main::run_on_main_sync([&] {
      Clipboard& c = *state_;
      if (c.owner == nullptr) {
        c.clipboard = gtk_clipboard_get(c.selection);
        c.owner = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
        g_object_set_data(c.owner, "pasteboard", &c);
        g_signal_connect(c.clipboard, "owner-change", G_CALLBACK(owner_changed), &c);
        static const bool handling = [] {
          gdk_event_handler_set(handle_event, nullptr, nullptr);
          return true;
        }();
        (void)handling;
      }
      fn(c);
    });
  }

  // Takes the selection with `pairs` as its contents (none: an empty
  // selection that this program owns). Main thread.
  static bool own(Clipboard& c, PasteboardItem pairs) {
    end_watch(c);
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    for (guint i = 0; i < pairs.size(); ++i) {
      if (pairs[i].first == PLAIN_TEXT_TYPE) {
        gtk_target_list_add_text_targets(list, TEXT_INFO);
      } else {
        gtk_target_list_add(list, gdk_atom_intern(pairs[i].first.c_str(), FALSE), 0, i);
      }
    }
    gint n = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
    gtk_target_list_unref(list);
    static GtkTargetEntry none{};
    c.served = std::move(pairs);
    const bool ok = gtk_clipboard_set_with_owner(c.clipboard, targets != nullptr ? targets : &none,
                                                 static_cast<guint>(n), serve, nullptr, c.owner) != FALSE;
    gtk_target_table_free(targets, n);
    ++c.count;
    // Events of earlier owners that arrive from now on find our write in place.
    c.ours = ok;
    c.counted_early = 0;
    return ok;
  }

  std::shared_ptr<Clipboard> state_ = std::make_shared<Clipboard>();
  bool unanswered_ = false;  // the owner left a request of this reading unanswered; main thread
};

}  // namespace

std::unique_ptr<Pasteboard> make_gtk_pasteboard() { return std::make_unique<GtkPasteboard>(GDK_SELECTION_CLIPBOARD); }

std::unique_ptr<Pasteboard> make_gtk_primary_selection() {
  return std::make_unique<GtkPasteboard>(GDK_SELECTION_PRIMARY);
}

}  // namespace platform::linux_backend
