// The bridge between the pages and the program, and its two gates.
//
// Only the program's own pages reach it. A window's main frame may show
// nothing but them, and only as the program opened them: every navigation it
// did not start itself (a changed location, a dropped link or file, a form, a
// redirect, a new window) is refused before it starts, one to its own pages
// with an address of someone else's making too, since a page learns from its
// address which window it is and the facts of the build (its support address
// among them). A reload of the page shown keeps its address and passes.
//
// And a message is answered only when it comes from the top frame of one of
// them: the script handler exists in every frame, so the top frame of a
// served page alone is given a secret that its messages carry; a message
// without it (any other frame, of whatever origin) or from a window that
// somehow shows another page is dropped unanswered, with one line on
// standard error.
//
// A message that passes is a command (for the handlers) or a shell
// operation, which the window's label must be permitted; each is answered once.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "logging.h"
#include "platform/linux/shell_impl.h"

namespace platform::linux_desktop {
namespace {

constexpr const char* kHandler = "ostrel";

// A reply of a megabyte or more (a long history) is handed over in pieces of 512 KiB, which the page
// asks for all at once (see hold_reply()): the engine copies a reply several times on its way into the
// page, and for pieces it copies into memory it has used before while the page takes in the last
// piece, where one reply of tens of megabytes takes fresh memory at every step and one step after
// the other. A reply whose pieces are not all asked for is dropped after a minute.
constexpr size_t kHeldReplyMin = size_t{1} << 20;
constexpr size_t kPiece = size_t{1} << 19;
static_assert(kPiece < kHeldReplyMin, "a piece is handed over whole");
constexpr guint kHeldReplySeconds = 60;

// The most of a page's kept state (what is typed in it, where it is scrolled) the shell holds.
constexpr size_t kKeptStateMax = size_t{1} << 20;

// How many of the program's loads of a window may wait for the navigation gate at once.
constexpr size_t kStartedLoadsKept = 4;

// 32 hex digits from the system's random source, fresh for each shell.
std::string new_secret() {
  unsigned char bytes[16] = {};
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// Run in the top frame of a served page before its own scripts: its
// handlers prefix every message with the secret, which no other frame's do.
// The method is replaced on the handlers' prototype, which lives as long as
// the frame's global object (a handler object itself may be collected and
// made anew); every frame has prototypes of its own.
std::string marking_script(const std::string& secret) {
  return "(() => {"
         "  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ostrel;"
         "  if (!handler) return;"
         "  const prototype = Object.getPrototypeOf(handler);"
         "  const post = prototype.postMessage;"
         "  const secret = '" + secret + "';"
         "  Object.defineProperty(prototype, 'postMessage', {"
         "    value: function (text) { return post.call(this, secret + text); }, writable: false, configurable: false });"
         "})();";
}

}  // namespace

bool own_page(std::span<const assets::Asset> table, std::string_view uri) {
  const std::string_view origin = kOrigin;
  if (!uri.starts_with(origin)) return false;
  std::string_view path = uri.substr(origin.size() - 1);
  path = path.substr(0, path.find_first_of("?#"));
  return std::ranges::any_of(table, [&](const assets::Asset& a) { return a.path == path; });
}

// The page is told how many pieces there are and the reply's name, a fresh secret; it asks for each
// piece by that name and its index, and each piece is answered once, only to the window the reply
// was for. A piece ends where a character does, so that each is text of its own, and is answered as
// "+" and its text, which tells it from an error. The page tells this answer from any other by its
// prefix ("Reply prefixes" in docs/bridge.md).
std::string DesktopShell::Impl::hold_reply(Window* w, std::string text) {
  HeldReply held{std::move(text), {}, {}, w, 0};
  for (size_t at = 0; at < held.text.size();) {
    const size_t most = std::min(at + kPiece, held.text.size());
    size_t end = most;
    while (end > at && end < held.text.size() && (static_cast<unsigned char>(held.text[end]) & 0xC0) == 0x80) --end;
    // Only text that is not UTF-8 has no character's end in a whole piece; it is cut where it stands.
    if (end == at) end = most;
    held.ends.push_back(end);
    at = end;
  }
  held.served.assign(held.ends.size(), false);
  const size_t pieces = held.ends.size();
  std::string name = new_secret();
  held.expiry = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kHeldReplySeconds,
      [](gpointer data) -> gboolean {
        auto* key = static_cast<std::pair<Impl*, std::string>*>(data);
        key->first->held_replies.erase(key->second);
        return G_SOURCE_REMOVE;
      },
      new std::pair<Impl*, std::string>(this, name),
      [](gpointer data) { delete static_cast<std::pair<Impl*, std::string>*>(data); });
  held_replies[name] = std::move(held);
  return "{\"pieces\":" + std::to_string(pieces) + ",\"reply\":\"" + name + "\"}";
}

void DesktopShell::Impl::answer_piece(Window* w, const json::Value& args, const Answer& answer) {
  const bool named = args.is_object() && args.contains("reply") && args["reply"].is_string() &&
                     args.contains("index") && args["index"].is_number_unsigned();
  auto held = named ? held_replies.find(args["reply"].get<std::string>()) : held_replies.end();
  const uint64_t index = named ? args["index"].get<uint64_t>() : 0;
  if (held == held_replies.end() || held->second.window != w || index >= held->second.ends.size() ||
      held->second.served[index]) {
    return answer(error_reply("no such reply"));
  }
  HeldReply& h = held->second;
  const size_t begin = index == 0 ? 0 : h.ends[index - 1];
  std::string piece;
  piece.reserve(h.ends[index] - begin + 1);
  piece.push_back('+');
  piece.append(h.text, begin, h.ends[index] - begin);
  h.served[index] = true;
  if (std::ranges::all_of(h.served, [](bool served) { return served; })) {
    g_source_remove(h.expiry);
    held_replies.erase(held);
  }
  answer(std::move(piece));
}

void DesktopShell::Impl::handle_message(Window* w, const std::string& text, Answer answer) {
  auto message = json::parse(text);
  if (!message || !message->is_object()) return answer(error_reply("malformed message"));
  const auto& m = *message;
  const std::string kind = m.contains("kind") && m["kind"].is_string() ? m["kind"].get<std::string>() : "";
  const json::Value args = m.contains("args") ? m["args"] : json::Value::object();
  if (kind == "command") {
    if (!m.contains("name") || !m["name"].is_string()) return answer(error_reply("malformed message"));
    const std::string name = m["name"].get<std::string>();
    CommandReply reply = [this, answer](Result<std::string> result) {
      std::string out;
      if (result) {
        // The answer may be megabytes (a long history): wrapped where it lies, within the
        // room its writer left when it can, rather than copied into a new string. The page
        // reads this prefix as it stands ("Reply prefixes" in docs/bridge.md).
        out = std::move(*result);
        out.insert(0, "{\"ok\":");
        out.push_back('}');
      } else {
        out = error_reply(result.error());
      }
      now_or_queued([answer, out = std::move(out)]() mutable { answer(std::move(out)); });
    };
    if (!handlers.command || !handlers.command(name, args, reply)) {
      answer(error_reply(unknown_command_error(name)));
    }
    return;
  }
  if (kind == "piece") return answer_piece(w, args, answer);
  if (kind == "keep") {
    if (!args.is_object() || !args.contains("state") || !args["state"].is_string()) {
      return answer(error_reply("malformed message"));
    }
    auto state = args["state"].get<std::string>();
    if (state.size() > kKeptStateMax) return answer(error_reply("the page's state is too large to keep"));
    if (!w->kept_dropped) w->kept_state = std::move(state);
    return answer("{\"ok\":null}");
  }
  if (kind == "kept") {
    w->kept_dropped = false;
    return answer(w->kept_state.empty() ? "{\"ok\":null}" : "{\"ok\":" + json_string(w->kept_state) + "}");
  }
  if (kind == "shape") {
    std::array<double, 4> box{};
    const char* names[] = {"x", "y", "width", "height"};
    for (size_t i = 0; i < box.size(); ++i) {
      if (!args.is_object() || !args.contains(names[i]) || !args[names[i]].is_number()) {
        return answer(error_reply("malformed message"));
      }
      box[i] = args[names[i]].get<double>();
    }
    w->content_shape = box;
    apply_content_shape(w);
    return answer("{\"ok\":null}");
  }
  if (kind == "shell") {
    if (!m.contains("op") || !m["op"].is_string()) return answer(error_reply("malformed message"));
    const std::string op = m["op"].get<std::string>();
    if (!config::permitted(config, w->label, op)) return answer(error_reply("operation not allowed: " + op));
    return handle_shell_op(w, op, args, answer);
  }
  answer(error_reply("malformed message"));
}

void DesktopShell::Impl::handle_shell_op(Window* w, const std::string& op, const json::Value& args,
                                         const Answer& answer) {
  auto event_name = [&]() -> std::optional<std::string> {
    if (args.is_object() && args.contains("event") && args["event"].is_string()) return args["event"].get<std::string>();
    return std::nullopt;
  };
  if (op == "event:listen") {
    auto event = event_name();
    if (!event) return answer(error_reply("event:listen needs an event name"));
    const int64_t id = next_listener++;
    w->listeners.insert({*event, id});
    answer("{\"ok\":{\"id\":" + std::to_string(id) + "}}");
    // After the answer, so that the page has its handler in place when the event comes.
    if (auto held = w->held_events.find(*event); held != w->held_events.end()) {
      webkit_web_view_evaluate_javascript(w->view, held->second.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
      w->held_events.erase(held);
    }
    return;
  }
  if (op == "event:unlisten") {
    auto event = event_name();
    if (!event || !args.contains("id") || !args["id"].is_number_integer())
      return answer(error_reply("event:unlisten needs an event name and an id"));
    w->listeners.erase({*event, args["id"].get<int64_t>()});
    return answer("{\"ok\":null}");
  }
  if (op == "event:emit" || op == "event:emit_to") {
    auto event = event_name();
    if (!event) return answer(error_reply(op + " needs an event name"));
    const std::string payload = args.contains("payload") ? args["payload"].dump() : "null";
    (void)self->emit(*event, payload);
    return answer("{\"ok\":null}");
  }
  if (op == "window:start_dragging") {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    gint x = 0, y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, x, y, gtk_get_current_event_time());
    return answer("{\"ok\":null}");
  }
  if (op == "window:toggle_maximize") {
    if (gtk_window_is_maximized(GTK_WINDOW(w->window))) {
      gtk_window_unmaximize(GTK_WINDOW(w->window));
    } else {
      gtk_window_maximize(GTK_WINDOW(w->window));
    }
    return answer("{\"ok\":null}");
  }
  if (op == "window:show") {
    show(w);
    return answer("{\"ok\":null}");
  }
  if (op == "window:hide") {
    hide(w);
    return answer("{\"ok\":null}");
  }
  if (op == "window:close") {
    request_close(w);
    return answer("{\"ok\":null}");
  }
  if (op == "window:is_visible") return answer(std::string("{\"ok\":") + (w->visible() ? "true}" : "false}"));
  if (op == "window:is_maximized")
    return answer(std::string("{\"ok\":") + (gtk_window_is_maximized(GTK_WINDOW(w->window)) ? "true}" : "false}"));
  if (op == "app:version") return answer("{\"ok\":" + json_string(config.version_text) + "}");
  if (op == "app:name") return answer("{\"ok\":" + json_string(config.product_name) + "}");
  if (op == "app:identifier") return answer("{\"ok\":" + json_string(config.identifier) + "}");
  answer(error_reply("operation not supported: " + op));
}

namespace {

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* w = static_cast<Window*>(data);
  char* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  const char* page = webkit_web_view_get_uri(w->view);
  if (!own_page(w->impl->assets, page ? page : "")) {
    logging::line("refused a message to the program: window {} shows {}, not one of the program's pages", w->label,
                  page ? page : "nothing");
    return TRUE;
  }
  if (!std::string_view(text).starts_with(w->impl->bridge_secret)) {
    logging::line("refused a message to the program: it came from a frame inside {}, not its top frame", page);
    return TRUE;
  }
  text.erase(0, w->impl->bridge_secret.size());
  JSCContext* context = jsc_value_get_context(value);
  g_object_ref(context);
  webkit_script_message_reply_ref(reply);
  // Answered once, on the main thread, possibly after this returns.
  auto answered = std::make_shared<bool>(false);
  w->impl->handle_message(w, text, [w, reply, context, answered](std::string out) {
    if (*answered) return;
    *answered = true;
    if (out.size() >= kHeldReplyMin) out = w->impl->hold_reply(w, std::move(out));
    // Handed over with its length: the engine's sized reader takes megabytes of ASCII far faster
    // than the NUL-terminated one. The bytes are only borrowed for the call.
    GBytes* bytes = g_bytes_new_static(out.data(), out.size());
    JSCValue* result = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
  return TRUE;
}

const char* decision_uri(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    return webkit_uri_response_get_uri(response);
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

// One of the program's own loads of `target` (each taken once), or a reload of
// the page the window shows.
bool started_by_program(Window* w, WebKitPolicyDecision* decision, std::string_view target) {
  if (auto load = std::ranges::find(w->started_loads, target); load != w->started_loads.end()) {
    w->started_loads.erase(load);
    return true;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* shown = webkit_web_view_get_uri(w->view);
  return webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD && shown != nullptr &&
         target == shown;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* w = static_cast<Window*>(data);
  const char* uri = decision_uri(decision, type);
  const std::string_view target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    logging::line("refused to open a window for {} from window {}", target, w->label);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (!own_page(w->impl->assets, target)) {
    logging::line("refused to show {} in window {}: not one of the program's pages", target, w->label);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE && !started_by_program(w, decision, target)) {
    logging::line("refused to show {} in window {}: the program did not open it", target, w->label);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE &&
      !webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
    // Never a download.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  webkit_policy_decision_use(decision);
  return TRUE;
}

}  // namespace

void connect_bridge(Window* w) {
  DesktopShell::Impl* impl = w->impl;
  if (impl->bridge_secret.empty()) impl->bridge_secret = new_secret();
  const std::string source = marking_script(impl->bridge_secret);
  const std::string pages = std::string(kOrigin) + "*";
  const char* allowed[] = {pages.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(w->content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content, kHandler, nullptr);
  g_signal_connect(w->content, "script-message-with-reply-received::ostrel", G_CALLBACK(on_script_message), w);
}

void load_page(Window* w, const std::string& uri) {
  // A load that a later one replaced before it began never comes to the gate.
  if (w->started_loads.size() >= kStartedLoadsKept) w->started_loads.pop_front();
  w->started_loads.push_back(uri);
  webkit_web_view_load_uri(w->view, uri.c_str());
}

void guard_navigation(Window* w) {
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
}

}  // namespace platform::linux_desktop
