/*
 * Fills the Linux Services with desktop backends: libnotify notifications behind a fallback
 * notifier, tray, autostart with the chosen arguments, audio and quiet watch. The GIO opener is
 * set only when chosen; otherwise the opener is left as it was.
 */
#include "shell/linux/audio_pulse.h"
#include "shell/linux/autostart_xdg.h"
#include "shell/linux/backend.h"
#include "shell/linux/desktop_quiet_watch.h"
#include "shell/linux/notifier_fallback.h"
#include "shell/linux/notifier_libnotify.h"
#include "shell/linux/tray_sni.h"

namespace veltrana::shell::linux_backend {

void add_desktop_services(Services& services, const AppConfig& config, const ServiceChoices& choices) {
  // services.activate is read here and copied into both notifiers, so it must already be set.
  services.notifier = make_fallback_notifier(make_libnotify_notifier(config.identity.product_name, services.activate),
                                             services.activate);
  services.tray = make_sni_tray();
  services.autostart = make_xdg_autostart(choices.autostart_args);
  services.audio = make_module_audio();
  services.quiet = make_desktop_quiet_watch();
  if (choices.opener) services.opener = make_gio_opener();
}

}  // namespace veltrana::shell::linux_backend
