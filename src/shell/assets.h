#pragma once
// The start-up page, compiled into the executable Brotli-compressed.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace veltrana::shell {

struct EmbeddedAsset {
  std::string_view key;         // "/index.html"
  std::string_view compressed;  // Brotli stream
};

std::span<const EmbeddedAsset> embedded_assets();  // generated at build time

struct ServedAsset {
  std::string body;
  std::string content_type;
};

// Looks the key up and decompresses it. Nothing for an unknown key or a
// corrupt stream.
std::optional<ServedAsset> load_asset(std::string_view key);

// Content type by file extension.
std::string content_type_for(std::string_view key);

// A fresh random nonce: 24 characters, the base64 of 18 bytes from the
// system's random source.
std::string make_nonce();

// Placeholder in index.html that is replaced by the nonce at every serve.
inline constexpr std::string_view kStyleNoncePlaceholder = "__VELTRANA_STYLE_NONCE__";

}  // namespace veltrana::shell
