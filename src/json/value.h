#pragma once
// The JSON document every store and payload is read into and written from:
// objects keep their keys in order (document order when read, insertion order
// when built).

#include <nlohmann/json.hpp>

namespace json {

using Value = nlohmann::ordered_json;

}  // namespace json
