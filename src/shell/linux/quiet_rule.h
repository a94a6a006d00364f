#pragma once
// Do not disturb on the Linux desktops: what each desktop's own setting says,
// and which of them counts. Every desktop keeps its word in a place of its
// own (GNOME and Cinnamon and MATE in GSettings, XFCE in xfconf, LXQt in a
// file, Plasma on its notification server), and settings of a desktop the
// user no longer runs may linger; so the word that counts is that of the
// desktop whose notification server shows the program's alerts.
#include <optional>
#include <string_view>

namespace veltrana::shell::linux_backend {

// The desktops whose quiet lives in a setting of their own; the others
// (GNOME, unknown servers) are heard through GNOME's setting.
enum class QuietDesktop { Other, Xfce, Cinnamon, Mate, Lxqt };

struct QuietSignals {
  // Whose word counts: the notification server's desktop once it has told
  // its name, until then the session's (XDG_CURRENT_DESKTOP).
  QuietDesktop desktop = QuietDesktop::Other;
  // The notification server's Inhibited property, known only for a server
  // that lists the "inhibitions" capability (Plasma's).
  std::optional<bool> inhibited;
  // Each desktop's setting, at the value that means "not quiet" where the
  // setting does not exist.
  bool gnome_show_banners = true;              // org.gnome.desktop.notifications show-banners
  bool xfce_do_not_disturb = false;            // xfconf xfce4-notifyd /do-not-disturb
  bool cinnamon_display_notifications = true;  // org.cinnamon.desktop.notifications display-notifications
  bool mate_do_not_disturb = false;            // org.mate.NotificationDaemon do-not-disturb
  bool lxqt_do_not_disturb = false;            // lxqt/notifications.conf [General] doNotDisturb
};

// A server that speaks for itself through its inhibition is believed alone;
// otherwise the desktop's own setting.
bool is_quiet(const QuietSignals& s);

// The desktop of a notification server, from what GetServerInformation
// answers (name and vendor).
QuietDesktop desktop_of_server(std::string_view name, std::string_view vendor);

// The desktop of the session, from XDG_CURRENT_DESKTOP (a colon-separated
// list, the most specific first).
QuietDesktop desktop_of_session(std::string_view current_desktop);

// LXQt's doNotDisturb in the text of notifications.conf (Qt's INI format);
// false when the file does not say true.
bool lxqt_do_not_disturb(std::string_view conf);

}  // namespace veltrana::shell::linux_backend
