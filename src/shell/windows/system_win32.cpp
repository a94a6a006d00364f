// The operating-system services of the logic on Windows: write-through files
// replaced with MoveFileExW, GetModuleFileNameW, BCryptGenRandom and the
// standard-error handle. Paths reach the wide API as UTF-16 (path::native()).
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "shell/config.h"
#include "shell/system.h"
#include "shell/windows/text.h"

namespace veltrana::shell {
// Local pages over http: no, WebView2 serves them over http.
extern const bool kLocalPagesOverHttp = true;
}  // namespace veltrana::shell

namespace veltrana::shell::sys {
namespace {

using windows::system_text;

struct HandleCloser {
  void operator()(HANDLE h) const { ::CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

Status last_error() { return std::unexpected(system_text(::GetLastError())); }

// Writes all of `bytes` to a new (or emptied) file, every write going through
// to the disk, and flushes what the system still holds. The file gets the
// access list it inherits from its folder.
Status write_through_file(const std::filesystem::path& path, std::string_view bytes) {
  Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    file.release();
    return last_error();
  }
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) return last_error();
    bytes.remove_prefix(written);
  }
  if (!::FlushFileBuffers(file.get())) return last_error();
  if (!::CloseHandle(file.release())) return last_error();
  return {};
}

}  // namespace

Status make_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  DWORD attributes = ::GetFileAttributesW(dir.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
    return std::unexpected(system_text(ERROR_DIRECTORY));
  }
  DWORD error = ::GetLastError();
  if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return std::unexpected(system_text(error));
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto parent = make_private_dirs(dir.parent_path()); !parent) return parent;
  }
  // No explicit security descriptor: the folder inherits the user-private
  // access list of the roaming application-data folder above it.
  if (!::CreateDirectoryW(dir.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return last_error();
  return {};
}

Status replace_file_durably(const std::filesystem::path& target, const std::filesystem::path& temp,
                            std::string_view bytes) {
  if (auto written = write_through_file(temp, bytes); !written) return written;
  if (!::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return last_error();
  return {};
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    file.release();
    return std::nullopt;
  }
  std::string bytes;
  char buf[4096];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) return std::nullopt;
    if (n == 0) break;
    bytes.append(buf, n);
  }
  return bytes;
}

std::FILE* open_for_reading(const std::filesystem::path& path) { return ::_wfopen(path.c_str(), L"rb"); }

std::optional<std::filesystem::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return std::nullopt;  // the longest path Windows has
    buffer.resize(buffer.size() * 2);
  }
}

Result<void*> program_module_symbol(std::string_view module, const char* symbol) {
  auto exe = executable_path();
  if (!exe) return std::unexpected("no se sabe dónde está el programa");
  std::filesystem::path file = exe->parent_path() / windows::to_utf16(module);
  file += L".dll";
  // The module's own dependencies are looked up beside it first.
  HMODULE handle = ::LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  std::string where = windows::to_utf8(file.wstring());
  if (!handle) return std::unexpected(where + ": " + system_text(::GetLastError()));
  FARPROC address = ::GetProcAddress(handle, symbol);
  if (!address) return std::unexpected(where + ": falta " + symbol);
  return reinterpret_cast<void*>(address);
}

void random_bytes(std::span<std::byte> out) {
  while (!out.empty()) {
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size(), 1u << 30));
    NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), chunk,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      log_line("no se pudo obtener azar del sistema");
      std::abort();
    }
    out = out.subspan(chunk);
  }
}

void log_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fflush(stderr);  // whatever the C library still holds goes first
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;  // a program without a console
  DWORD written = 0;
  ::WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

std::string_view os_name() { return "windows"; }

void name_this_thread(std::string_view name) {
  // Windows 10 1607 and later; looked up so that older systems still run.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return;
  auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")));
  if (set) set(::GetCurrentThread(), windows::to_utf16(name).c_str());
}

}  // namespace veltrana::shell::sys
