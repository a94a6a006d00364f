// The operating-system services of the logic on Linux: POSIX files with
// fsync and rename, /proc/self/exe, dlopen, getrandom and pthread names.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "shell/config.h"
#include "shell/system.h"

namespace veltrana::shell {
// Local pages over http: no, the own scheme serves them.
extern const bool kLocalPagesOverHttp = false;
}  // namespace veltrana::shell

namespace veltrana::shell::sys {
namespace {

std::string system_text(int err) { return std::system_category().message(err); }

// Writes all of `bytes` to a new (or emptied) file with mode 0600 and flushes
// it to stable storage.
Status write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(system_text(errno));
  auto fail = [fd](int err) -> Status {
    ::close(fd);
    return std::unexpected(system_text(err));
  };
  // A temporary file left by an older save keeps its mode through O_CREAT.
  if (::fchmod(fd, 0600) != 0) return fail(errno);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) return std::unexpected(system_text(errno));
  return {};
}

// Makes a rename in `dir` durable. The rename has already happened, so a
// failure here changes nothing about the outcome.
void sync_dir(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Status make_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(system_text(ENOTDIR));
  }
  if (errno != ENOENT) return std::unexpected(system_text(errno));
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto parent = make_private_dirs(dir.parent_path()); !parent) return parent;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(system_text(errno));
  return {};
}

Status replace_file_durably(const std::filesystem::path& target, const std::filesystem::path& temp,
                            std::string_view bytes) {
  if (auto written = write_private_file(temp, bytes); !written) return written;
  if (::rename(temp.c_str(), target.c_str()) != 0) return std::unexpected(system_text(errno));
  sync_dir(target.parent_path());
  return {};
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

std::FILE* open_for_reading(const std::filesystem::path& path) { return std::fopen(path.c_str(), "rb"); }

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe;
}

Result<void*> program_module_symbol(std::string_view module, const char* symbol) {
  auto exe = executable_path();
  if (!exe) return std::unexpected("no se sabe dónde está el programa");
  std::filesystem::path file = exe->parent_path().parent_path() / "lib" / "veltrana" / module;
  file += ".so";
  // dlopen counts its references: a module already loaded is only found again.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::unexpected(std::string(::dlerror()));
  ::dlerror();
  void* address = ::dlsym(handle, symbol);
  if (!address) return std::unexpected(file.string() + ": falta " + symbol);
  return address;
}

void random_bytes(std::span<std::byte> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      log_line("no se pudo obtener azar del sistema");
      std::abort();
    }
    filled += static_cast<std::size_t>(n);
  }
}

void log_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string_view os_name() { return "linux"; }

void name_this_thread(std::string_view name) {
  // Linux keeps at most 15 bytes of a thread's name.
  char buf[16] = {};
  std::memcpy(buf, name.data(), std::min<std::size_t>(name.size(), 15));
  pthread_setname_np(pthread_self(), buf);
}

}  // namespace veltrana::shell::sys
