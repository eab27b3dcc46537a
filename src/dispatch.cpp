/*
 * Maps each command name to one handler in a single fixed table, and runs it on a JSON argument
 * object. dispatch_command finds the entry by exact name, wraps the arguments in Args and the
 * reply in Answer, then calls the handler. Handlers read every argument through Args before
 * calling the back end; a missing or mistyped key throws ArgumentError, which dispatch_command
 * catches and answers with its text. Answer turns a failed result into error text and a success
 * into compact JSON, while get_history passes its own JSON text straight to the reply.
 * check_for_update alone answers later, from a task it spawns.
 */
#include "dispatch.h"

#include <algorithm>
#include <array>
#include <limits>

#include "audio.h"
#include "config/app_config.h"
#include "dictionary.h"
#include "history_read.h"
#include "hotkey_supervisor.h"
#include "model_commands.h"
#include "orchestrator/commands.h"
#include "orchestrator/copy_last.h"
#include "orchestrator/tray_permissions.h"
#include "permissions.h"
#include "platform/services.h"
#include "platform/shell.h"
#include "runtime/runtime.h"
#include "settings.h"
#include "updater/updater.h"

namespace dispatch {
namespace {

using orchestrator::AppHandle;

// Thrown by the argument readers; caught by dispatch_command and answered as
// the shell's argument error. Never leaves this file.
struct ArgumentError {
  std::string text;
};

// Typed reads of one command's argument object: each reader returns the value or throws
// ArgumentError naming the command and the key. It only borrows the command name and the object,
// so it is valid only while dispatch_command's call to the handler runs.
class Args {
 public:
  Args(std::string_view command, const json::Value& object) : command_(command), object_(object) {}

  // An argument value that is not an object counts as missing every key, so null arguments fail at
  // the first key a handler reads; because bad never returns, at() is reached only for a key that
  // exists.
  const json::Value& member(std::string_view key) const {
    if (!object_.is_object() || !object_.contains(key)) bad(key, "missing required key " + std::string(key));
    return object_.at(std::string(key));
  }
  std::string text(std::string_view key) const {
    const auto& v = member(key);
    if (!v.is_string()) bad(key, "expected a string");
    return v.get<std::string>();
  }
  bool boolean(std::string_view key) const {
    const auto& v = member(key);
    if (!v.is_boolean()) bad(key, "expected a boolean");
    return v.get<bool>();
  }
  // Only values the JSON library reports as unsigned integers pass; any other number or type is
  // answered with this error.
  uint64_t unsigned_integer(std::string_view key) const {
    const auto& v = member(key);
    if (!v.is_number_unsigned()) bad(key, "expected an unsigned integer");
    return v.get<uint64_t>();
  }
  // Decodes an object member into T through the from_json overload for T; its error text becomes
  // the argument error for `key`, so a bad field is reported before the handler acts.
  template <typename T>
  T record(std::string_view key) const {
    const auto& v = member(key);
    if (!v.is_object()) bad(key, "expected an object");
    T out{};
    if (auto read = from_json(v, out); !read) bad(key, read.error());
    return out;
  }

 private:
  // Marked noreturn so each reader can go on as if the check passed; the answer's text comes from
  // platform::argument_error built from command, key and detail.
  [[noreturn]] void bad(std::string_view key, const std::string& detail) const {
    throw ArgumentError{platform::argument_error(command_, key, detail)};
  }
  std::string_view command_;
  const json::Value& object_;
};

// Turns a Status into an answer: a failure keeps its error text, and a success answers JSON null,
// which Answer writes as "null".
Result<json::Value> done(const Status& status) {
  if (!status) return fail(status.error());
  return json::Value(nullptr);
}

// For types whose to_json returns a value; every item becomes one array element, in order.
template <typename T>
json::Value array_of(const std::vector<T>& items) {
  json::Value out = json::Value::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

// models::to_json fills an out-parameter instead of returning a value, so model lists need this
// separate loop.
json::Value models_json(const std::vector<models::ModelInfo>& items) {
  json::Value out = json::Value::array();
  for (const auto& item : items) {
    json::Value one;
    models::to_json(one, item);
    out.push_back(std::move(one));
  }
  return out;
}

// The self-update's payload; without its parts (tests of the logic) no pass
// ever runs, so the status stays "unknown" and a forced check answers the same.
json::Value update_payload(const AppHandle& handle) {
  if (const auto* updates = handle.app.self_update) return updater::get_update_status(*updates);
  json::Value out = json::Value::object();
  out["current_version"] = std::string(config::PACKAGE_VERSION);
  // Reads auto_update from the settings on disk on every call, so the answer follows the latest
  // saved settings.
  out["auto_update"] = settings::load(settings::data_dir()).auto_update;
  json::Value status = json::Value::object();
  status["state"] = "unknown";
  out["status"] = std::move(status);
  return out;
}

// A command's way to answer: a result as a tree, written out compactly here,
// or (for the large lists) as JSON text the command wrote itself.
struct Answer {
  Reply text;
  // Both a failed result and a failed compact write end as error text, so each call reaches `text`
  // exactly once.
  void operator()(Result<json::Value> result) const {
    if (!result) return text(fail(result.error()));
    auto written = json::compact(*result);
    if (!written) return text(fail(written.error()));
    text(std::move(*written));
  }
};

using Handler = void (*)(const AppHandle&, const Args&, const Answer&);

// The handler is a plain function pointer, so only captureless lambdas fit, which lets the whole
// table be constexpr.
struct Command {
  std::string_view name;
  Handler handler;
};

// Every command, in the order command_names() gives them.
constexpr std::array<Command, 28> kCommands = {{
      {"get_settings", [](const AppHandle&, const Args&, const Answer& reply) {
         reply(settings::to_json(settings::load(settings::data_dir())));
       }},
      {"set_settings", [](const AppHandle& h, const Args& a, const Answer& reply) {
         // The record is decoded in full before set_settings runs; a bad field throws here and the
         // settings stay as they were.
         auto next = a.record<settings::Settings>("settings");
         reply(done(orchestrator::set_settings(h, next)));
       }},
      {"get_state", [](const AppHandle& h, const Args&, const Answer& reply) {
         reply(json::Value(orchestrator::get_state(h)));
       }},
      {"get_permissions", [](const AppHandle& h, const Args&, const Answer& reply) {
         reply(permissions::to_json(permissions::check(*h.services.permissions)));
       }},
      {"request_permission", [](const AppHandle& h, const Args& a, const Answer& reply) {
         auto which = a.text("which");
         reply(done(orchestrator::request_permission(h, which)));
       }},
      {"open_settings_pane", [](const AppHandle& h, const Args& a, const Answer& reply) {
         auto url = a.text("url");
         reply(done(orchestrator::open_settings_pane(h, url)));
       }},
      {"has_api_key", [](const AppHandle& h, const Args& a, const Answer& reply) {
         auto provider = a.text("provider");
         reply(json::Value(orchestrator::has_api_key(h, provider)));
       }},
      {"set_api_key", [](const AppHandle& h, const Args& a, const Answer& reply) {
         auto provider = a.text("provider");
         auto key = a.text("key");
         reply(done(orchestrator::set_api_key(h, provider, key)));
       }},
      {"list_models", [](const AppHandle& h, const Args&, const Answer& reply) {
         reply(models_json(models::list_models(h.app)));
       }},
      {"formatter_model", [](const AppHandle& h, const Args&, const Answer& reply) {
         json::Value out;
         models::to_json(out, models::formatter_model(h.app));
         reply(std::move(out));
       }},
      {"list_mic_devices", [](const AppHandle& h, const Args&, const Answer& reply) {
         // A failed device listing is answered as an empty array, not as an error.
         auto devices = audio::list_input_devices(*h.services.audio);
         json::Value out = json::Value::array();
         if (devices) {
           for (const auto& name : *devices) out.push_back(name);
         }
         reply(std::move(out));
       }},
      {"download_model", [](const AppHandle& h, const Args& a, const Answer& reply) {
         auto id = a.text("id");
         auto activate = a.boolean("activateOnComplete");
         reply(done(models::download_model(h, h.app, id, activate)));
       }},
      {"cancel_download", [](const AppHandle& h, const Args&, const Answer& reply) {
         // Answers null whether or not a download was running.
         models::cancel_download(h.app);
         reply(json::Value(nullptr));
       }},
      {"delete_model", [](const AppHandle& h, const Args& a, const Answer& reply) {
         auto id = a.text("id");
         reply(done(models::delete_model(h, h.app, id)));
       }},
      {"choose_model", [](const AppHandle& h, const Args& a, const Answer& reply) {
         auto id = a.text("id");
         reply(done(models::choose_model(h, h.app, id)));
       }},
      {"get_update_status", [](const AppHandle& h, const Args&, const Answer& reply) {
         reply(update_payload(h));
       }},
      {"check_for_update", [](const AppHandle& h, const Args&, const Answer& reply) {
         // The coroutine takes the handle and the reply by value, so its frame keeps its own
         // copies; the handler's reference parameters would no longer be valid once
         // dispatch_command returns, which it does before this answers.
         runtime::spawn(h.runtime, [](AppHandle h, Answer reply) -> runtime::Task<void> {
           if (const auto* updates = h.app.self_update) {
             reply(co_await updater::check_for_update(*updates));
           } else {
             reply(update_payload(h));
           }
         }(h, reply));
       }},
      {"restart_for_update", [](const AppHandle& h, const Args&, const Answer&) {
         // Never answers: the process ends and the program starts again.
         updater::restart_for_update([&h] { h.shell().restart(); });
       }},
      {"start_rebind_capture", [](const AppHandle& h, const Args&, const Answer& reply) {
         reply(done(orchestrator::start_rebind_capture(h)));
       }},
      {"copy_last_shortcut_registered", [](const AppHandle& h, const Args&, const Answer& reply) {
         reply(json::Value(orchestrator::copy_last_shortcut_registered(h)));
       }},
      {"rebind_copy_last_shortcut", [](const AppHandle& h, const Args& a, const Answer& reply) {
         auto chord = a.text("chord");
         reply(done(orchestrator::rebind_copy_last_shortcut(h, chord)));
       }},
      {"copy_text", [](const AppHandle& h, const Args& a, const Answer& reply) {
         auto text = a.text("text");
         reply(done(orchestrator::copy_text(h, text)));
       }},
      {"open_support", [](const AppHandle& h, const Args& a, const Answer& reply) {
         auto which = a.text("which");
         reply(done(orchestrator::open_support(h, which)));
       }},
      {"get_dictionary", [](const AppHandle&, const Args&, const Answer& reply) {
         reply(array_of(dictionary::load_entries(settings::data_dir())));
       }},
      {"upsert_dictionary_entry", [](const AppHandle&, const Args& a, const Answer& reply) {
         auto entry = a.record<dictionary::DictEntry>("entry");
         // On success the answer is the whole list after the change, not just the stored entry.
         auto list = orchestrator::upsert_dictionary_entry(std::move(entry));
         reply(list ? Result<json::Value>(array_of(*list)) : fail(list.error()));
       }},
      {"delete_dictionary_entry", [](const AppHandle&, const Args& a, const Answer& reply) {
         auto id = a.text("id");
         auto list = orchestrator::delete_dictionary_entry(id);
         reply(list ? Result<json::Value>(array_of(*list)) : fail(list.error()));
       }},
      {"get_history", [](const AppHandle&, const Args& a, const Answer& reply) {
         auto limit = a.unsigned_integer("limit");
         // Clamps the limit to what size_t holds; where size_t is 32 bits, a limit of 5000000000
         // becomes 4294967295 instead of wrapping to a small number.
         const size_t capped = limit > std::numeric_limits<size_t>::max() ? std::numeric_limits<size_t>::max()
                                                                          : static_cast<size_t>(limit);
         // Bypasses Answer's compact writer: the JSON text, or the error, goes to the reply as
         // history::recent_json_text returns it.
         reply.text(history::recent_json_text(settings::data_dir(), capped));
       }},
      {"describe_key", [](const AppHandle& h, const Args& a, const Answer& reply) {
         const uint64_t keycode = a.unsigned_integer("keycode");
         // Without this check the cast would wrap, so 65536 would be described as keycode 0.
         if (keycode > 0xFFFF) return reply(fail("keycode out of range"));
         reply(orchestrator::describe_key(h, static_cast<uint16_t>(keycode)));
       }},
}};

}  // namespace

// The name list is built once, on the first call, from kCommands; being static, the returned span
// stays valid for the life of the process and keeps the table's order.
std::span<const std::string_view> command_names() {
  static const auto names = [] {
    std::array<std::string_view, kCommands.size()> out;
    std::ranges::transform(kCommands, out.begin(), &Command::name);
    return out;
  }();
  return names;
}

bool dispatch_command(const AppHandle& handle, std::string_view name, const json::Value& args, const Reply& reply) {
  // A linear search with exact comparison, so "Get_settings" or a name with trailing space finds
  // nothing.
  auto it = std::ranges::find(kCommands, name, &Command::name);
  if (it == kCommands.end()) return false;
  // Only ArgumentError is caught here; any other exception from a handler passes on to the caller.
  try {
    // Args and Answer are temporaries that live until this full expression ends, which covers the
    // handler's synchronous run but not later work.
    it->handler(handle, Args(name, args), Answer{reply});
  } catch (const ArgumentError& error) {
    reply(fail(error.text));
  }
  // True even when an argument error was answered: the name was a command and the reply was
  // called.
  return true;
}

}  // namespace dispatch
