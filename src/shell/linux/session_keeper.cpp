// The network process is found among the program's children (/proc) once the
// cookies first change, and watched with a pidfd: its end is heard at once on
// the main loop, without polling.
#include "shell/linux/session_keeper.h"

#include <glib-unix.h>
#include <libsoup/soup.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/linux/gobject.h"
#include "shell/system.h"

namespace veltrana::shell::linux_backend {
namespace {

using CookiePtr = Holder<SoupCookie, soup_cookie_free>;

constexpr int kRounds = 20;  // of giving cookies back that the new process dropped

// The program's network process, or 0.
pid_t network_process() {
  const pid_t self = getpid();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
    if (stat.substr(open + 1, close - open - 1) != "WebKitNetworkPr") continue;
    const std::string rest = stat.substr(close + 4);  // after ") S "
    if (std::stol(rest.substr(0, rest.find(' '))) == self) return std::stoi(name);
  }
  return 0;
}

class Keeper {
 public:
  Keeper(WebKitWebContext* context, std::function<void()> renewed)
      : cookies_(webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(context))),
        renewed_(std::move(renewed)),
        cancellable_(g_cancellable_new()) {
    g_signal_connect_swapped(cookies_, "changed", G_CALLBACK(+[](Keeper* k) { k->changed(); }), this);
  }
  ~Keeper() {
    g_cancellable_cancel(cancellable_.get());
    g_signal_handlers_disconnect_by_data(cookies_, this);
    unwatch();
  }
  Keeper(const Keeper&) = delete;
  Keeper& operator=(const Keeper&) = delete;

 private:
  void changed() {
    if (restoring_) return;  // the new process's cookies are not complete yet
    webkit_cookie_manager_get_all_cookies(cookies_, cancellable_.get(), on_cookies, this);
    watch();
  }

  static void on_cookies(GObject* manager, GAsyncResult* result, gpointer self) {
    ErrorSlot error;
    GList* all = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(manager), result, error.out());
    if (!all) {
      if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the keeper is gone
    }
    auto* k = static_cast<Keeper*>(self);
    std::vector<CookiePtr> session;
    for (GList* l = all; l; l = l->next) {
      CookiePtr cookie(static_cast<SoupCookie*>(l->data));
      if (!soup_cookie_get_expires(cookie.get())) session.push_back(std::move(cookie));
    }
    g_list_free(all);
    if (!k->restoring_) k->session_ = std::move(session);
  }

  void watch() {
    if (pidfd_ >= 0) return;
    const pid_t pid = network_process();
    if (!pid) return;
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd_ < 0) return;
    source_ = g_unix_fd_add(pidfd_, G_IO_IN, on_ended, this);
  }

  void unwatch() {
    if (source_) g_source_remove(source_);
    source_ = 0;
    if (pidfd_ >= 0) close(pidfd_);
    pidfd_ = -1;
  }

  static gboolean on_ended(gint, GIOCondition, gpointer self) {
    auto* k = static_cast<Keeper*>(self);
    k->source_ = 0;
    k->unwatch();
    k->restore();
    return G_SOURCE_REMOVE;
  }

  // Each cookie given back starts the new network process if need be.
  void restore() {
    sys::log_line(
        "[ventana] el proceso de red del motor web terminó; se le devuelven al nuevo las cookies de sesión (" +
        std::to_string(session_.size()) + ")");
    restoring_ = true;
    pending_ = session_.size();
    for (const auto& cookie : session_)
      webkit_cookie_manager_add_cookie(cookies_, cookie.get(), cancellable_.get(), on_added, this);
    if (pending_ == 0) restored();
  }

  static void on_added(GObject* manager, GAsyncResult* result, gpointer self) {
    ErrorSlot error;
    if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(manager), result, error.out()) &&
        g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
      return;  // the keeper is gone
    auto* k = static_cast<Keeper*>(self);
    if (--k->pending_ == 0) k->restored();
  }

  // The new network process runs now: the cookies went to it.
  // The new process may take its cookies from the database after the first
  // ones came: it is asked which it holds, and given the missing ones again.
  void restored() { webkit_cookie_manager_get_all_cookies(cookies_, cancellable_.get(), on_checked, this); }

  static void on_checked(GObject* manager, GAsyncResult* result, gpointer self) {
    ErrorSlot error;
    GList* all = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(manager), result, error.out());
    if (!all && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the keeper is gone
    auto* k = static_cast<Keeper*>(self);
    std::size_t missing = 0;
    for (const auto& kept : k->session_) {
      bool found = false;
      for (GList* l = all; l && !found; l = l->next)
        found = soup_cookie_equal(static_cast<SoupCookie*>(l->data), kept.get());
      if (found) continue;
      ++missing;
      ++k->pending_;
      webkit_cookie_manager_add_cookie(k->cookies_, kept.get(), k->cancellable_.get(), on_added, k);
    }
    g_list_free_full(all, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    if (missing && ++k->rounds_ < kRounds) return;  // on_added checks again
    k->restoring_ = false;
    k->rounds_ = 0;
    if (k->renewed_) k->renewed_();
    k->watch();
  }

  WebKitCookieManager* cookies_;  // the context's
  std::function<void()> renewed_;
  GObjectPtr<GCancellable> cancellable_;
  std::vector<CookiePtr> session_;  // the session cookies, as the engine last gave them
  bool restoring_ = false;
  std::size_t pending_ = 0;
  int rounds_ = 0;
  int pidfd_ = -1;
  guint source_ = 0;
};

}  // namespace

void keep_session_cookies(WebKitWebContext* context, std::function<void()> renewed) {
  g_object_set_data_full(G_OBJECT(context), "veltrana-session-keeper", new Keeper(context, std::move(renewed)),
                         [](gpointer keeper) { delete static_cast<Keeper*>(keeper); });
}

}  // namespace veltrana::shell::linux_backend
