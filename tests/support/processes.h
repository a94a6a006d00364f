#pragma once
// Helper programs of the Linux tests: start one, end one, wait for what it
// does, and a private D-Bus session bus for the test process.
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "shell/linux/gobject.h"
#include "wait_until.h"

extern char** environ;

// Starts `argv` (its first word found on PATH) with this process's
// environment, its standard output on `stdout_fd` when given. -1 when it
// cannot start.
inline pid_t spawn_process(const std::vector<std::string>& argv, int stdout_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Ends a started process (SIGTERM) and reaps it; nothing for -1.
inline void end_process(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// Starts a server that writes one line on its standard output once it is
// ready (an address, a display number), and reads that line into `line`. The
// server's process, -1 when it did not start or wrote nothing.
inline pid_t spawn_ready_server(const std::vector<std::string>& argv, std::string& line) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t server = spawn_process(argv, fds[1]);
  ::close(fds[1]);
  line.clear();
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(fds[0]);
  if (server < 0 || line.empty()) {
    end_process(server);
    return -1;
  }
  return server;
}

// Starts a session bus of its own (tests/support/test-bus.conf) and points
// DBUS_SESSION_BUS_ADDRESS at it. The daemon's process, -1 when it did not
// start.
inline pid_t start_private_bus() {
  std::string address;
  pid_t bus = spawn_ready_server({"dbus-daemon", "--nofork", "--print-address=1",
                                  "--config-file=" + std::string(VELTRANA_SOURCE_DIR) + "/tests/support/test-bus.conf"},
                                 address);
  if (bus > 0) ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  return bus;
}

// Ends the private bus; the test process, whose session connection would end
// it when its bus goes, stays.
inline void end_private_bus(pid_t& bus) {
  if (bus <= 0) return;
  using veltrana::shell::linux_backend::adopt;
  if (auto connection = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)))
    g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
  end_process(bus);
}
