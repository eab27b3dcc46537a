// The bridge between the pages and the program: a page's message is a
// command (for the handlers) or a shell operation, which the window's label
// must be permitted; each is answered once.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/linux/shell_impl.h"

namespace platform::linux_desktop {
namespace {

constexpr const char* kHandler = "ostrel";

}  // namespace

void DesktopShell::Impl::handle_message(Window* w, const std::string& text, std::function<void(const std::string&)> answer) {
  auto message = json::parse(text);
  if (!message || !message->is_object()) return answer(error_reply("malformed message"));
  const auto& m = *message;
  const std::string kind = m.contains("kind") && m["kind"].is_string() ? m["kind"].get<std::string>() : "";
  const json::Value args = m.contains("args") ? m["args"] : json::Value::object();
  if (kind == "command") {
    if (!m.contains("name") || !m["name"].is_string()) return answer(error_reply("malformed message"));
    const std::string name = m["name"].get<std::string>();
    const std::string args_text = args.dump();
    CommandReply reply = [this, answer](Result<std::string> result) {
      std::string out;
      if (result) {
        // The answer may be megabytes (a long history): wrapped where it lies, within the
        // room its writer left when it can, rather than copied into a new string.
        out = std::move(*result);
        out.insert(0, "{\"ok\":");
        out.push_back('}');
      } else {
        out = error_reply(result.error());
      }
      now_or_queued([answer, out = std::move(out)] { answer(out); });
    };
    if (!handlers.command || !handlers.command(name, args_text, reply)) {
      answer(error_reply(unknown_command_error(name)));
    }
    return;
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
                                         const std::function<void(const std::string&)>& answer) {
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
  JSCContext* context = jsc_value_get_context(value);
  g_object_ref(context);
  webkit_script_message_reply_ref(reply);
  // Answered once, on the main thread, possibly after this returns.
  auto answered = std::make_shared<bool>(false);
  w->impl->handle_message(w, text, [reply, context, answered](const std::string& out) {
    if (*answered) return;
    *answered = true;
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

}  // namespace

void connect_bridge(Window* w) {
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content, kHandler, nullptr);
  g_signal_connect(w->content, "script-message-with-reply-received::ostrel", G_CALLBACK(on_script_message), w);
}

}  // namespace platform::linux_desktop
