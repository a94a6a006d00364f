#pragma once
// Texts at the boundary with the Windows API: the logic speaks UTF-8, the
// wide ("W") functions speak UTF-16.
#include <windows.h>

#include <string>
#include <string_view>

namespace veltrana::shell::windows {

// Invalid sequences become U+FFFD in either direction.
std::wstring to_utf16(std::string_view text);
std::string to_utf8(std::wstring_view text);

// The system's own message for a Windows error code, in UTF-8, without the
// trailing period and line end.
std::string system_text(DWORD error);

}  // namespace veltrana::shell::windows
