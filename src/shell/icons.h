#pragma once
// The application's default icon, compiled in: PNG images of 32, 128 and 256
// pixels square. Empty when the build has no icon.
#include <span>
#include <string_view>

namespace veltrana::shell {

std::span<const std::string_view> default_icon_pngs();

}  // namespace veltrana::shell
