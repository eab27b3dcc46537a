/*
 * Serves the pages compiled into the program. load looks a path up in the table of
 * Brotli-compressed assets and inflates it, and content_type picks the served type from the path's
 * suffix. A path that is not in the table is a success with no value.
 */
#include "config/assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace assets {

Result<std::optional<std::string>> load(std::span<const Asset> table, std::string_view path) {
  auto it = std::ranges::find(table, path, &Asset::path);
  if (it == table.end()) return std::optional<std::string>();
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return fail("out of memory");
  std::string out;
  const auto* next_in = reinterpret_cast<const uint8_t*>(it->compressed.data());
  size_t available_in = it->compressed.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Decodes in 64 KiB chunks and appends each call's output, until the decoder no longer needs
  // more output room. A truncated stream asks for more input and a corrupt one gives an error;
  // either way the result is not success, so load fails.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t chunk[65536];
    uint8_t* next_out = chunk;
    size_t available_out = sizeof chunk;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return fail("asset " + std::string(path) + " is not valid Brotli");
  return std::optional<std::string>(std::move(out));
}

// Suffix matches are case-sensitive, so "/INDEX.HTML" falls through to application/octet-stream.
std::string_view content_type(std::string_view path) {
  auto ends = [&](std::string_view ext) { return path.ends_with(ext); };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".woff")) return "font/woff";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".json")) return "application/json";
  if (ends(".ico")) return "image/x-icon";
  return "application/octet-stream";
}

}  // namespace assets
