/*
 * Finds embedded assets by key, Brotli-decompresses them with a content type taken from the key's
 * extension, and makes random nonces.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <span>

#include "shell/system.h"

namespace veltrana::shell {

std::string content_type_for(std::string_view key) {
  // Only the text after the last dot counts: "app.min.js" gives "js", and a key without a dot gets
  // application/octet-stream.
  auto dot = key.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? "" : key.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "json") return "application/json";
  return "application/octet-stream";
}

std::optional<ServedAsset> load_asset(std::string_view key) {
  // A linear scan; the first asset with an equal key is used.
  for (const EmbeddedAsset& asset : embedded_assets()) {
    if (asset.key != key) continue;
    std::string body;
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    size_t avail_in = asset.compressed.size();
    auto next_in = reinterpret_cast<const uint8_t*>(asset.compressed.data());
    BrotliDecoderResult result;
    // Decodes into a 16 KiB buffer, appending whatever was produced, and loops while the decoder
    // needs more output, so a 40 KiB asset takes at least three passes.
    do {
      uint8_t chunk[16384];
      size_t avail_out = sizeof chunk;
      uint8_t* next_out = chunk;
      result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      body.append(reinterpret_cast<char*>(chunk), sizeof chunk - avail_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(state);
    // Any other end, such as truncated input, yields nothing rather than a partial body.
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return ServedAsset{std::move(body), content_type_for(key)};
  }
  return std::nullopt;
}

std::string make_nonce() {
  static constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  unsigned char bytes[18];
  sys::random_bytes(std::as_writable_bytes(std::span(bytes)));
  std::string out;
  // Each 3 random bytes make 24 bits cut into four 6-bit indices, so 18 bytes give 24 characters.
  for (size_t i = 0; i < sizeof bytes; i += 3) {
    unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kB64[(v >> s) & 63];
  }
  return out;
}

}  // namespace veltrana::shell
