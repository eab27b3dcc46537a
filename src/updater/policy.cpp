/*
 * Turns each update status into the JSON the pages read, and picks the timer's next sleep from it.
 * A visitor with one overload per alternative builds an object whose "state" key names the
 * alternative. It adds the version where the alternative carries one, and for ready also the
 * notes.
 */
#include "updater/policy.h"

namespace updater::policy {
namespace {

// Every alternative's object starts here, with its "state" key set before any field is added.
json::Value state(const char* name) {
  json::Value out = json::Value::object();
  out["state"] = name;
  return out;
}

struct ToJson {
  json::Value operator()(const Unknown&) const { return state("unknown"); }
  json::Value operator()(const Checking&) const { return state("checking"); }
  json::Value operator()(const UpToDate&) const { return state("up_to_date"); }
  json::Value operator()(const Waiting& s) const {
    json::Value out = state("waiting");
    out["version"] = s.version;
    return out;
  }
  json::Value operator()(const Ready& s) const {
    json::Value out = state("ready");
    out["version"] = s.version;
    out["notes"] = json::optional_string(s.notes);
    return out;
  }
  json::Value operator()(const Blocked& s) const {
    json::Value out = state("blocked");
    out["version"] = s.version;
    return out;
  }
  json::Value operator()(const Unreachable&) const { return state("unreachable"); }
};

}  // namespace

json::Value to_json(const UpdateStatus& status) { return std::visit(ToJson{}, status); }

std::chrono::seconds delay_after(const UpdateStatus& status) {
  if (std::holds_alternative<Waiting>(status)) return std::chrono::seconds(300);
  if (std::holds_alternative<Unreachable>(status)) return std::chrono::seconds(1800);
  // Everything that is neither waiting nor unreachable gets the six-hour sleep, including unknown
  // and checking.
  return std::chrono::seconds(21600);
}

}  // namespace updater::policy
