// The program's compiled-in configuration: identity, the one window, the
// policy of the local pages and the permission set with its one grant.
#include "app/app_config.h"

#include "build_config.h"
#include "commands/desktop_commands.h"

namespace veltrana::app {

using namespace shell;

const AppConfig& app_config() {
  // Built once by the lambda on the first call; every later call returns the same object.
  static const AppConfig config = [] {
    AppConfig c;
    c.identity = {build::kProductName, build::kVersion, build::kAppId};
    c.service_origin = build::kServiceOrigin;
    c.service_host = build::kServiceHost;

    WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    main.title = build::kProductName;
    main.width = 1280;
    main.height = 820;
    main.min_width = 380;
    main.min_height = 600;
    main.center = true;
    c.windows.push_back(main);

    // Every command name becomes a command, and the grant below allows each of them.
    for (std::string_view name : commands::kCommandNames) c.commands.emplace_back(name);

    Grant remote;
    remote.windows = {"main"};
    remote.local_pages = false;
    // The grant covers only pages under the service origin in the main window, not the local
    // pages.
    remote.remote_urls = {c.service_origin + "/*"};
    for (const std::string& command : c.commands) remote.allow.push_back("allow-" + permission_name(command));
    c.grants.push_back(remote);

    // connect-src admits the IPC scheme and its HTTP origin besides the service, so pages can
    // reach both.
    c.csp = {
        "default-src 'self'",
        "script-src 'self'",
        "style-src 'self' 'unsafe-inline'",
        "img-src 'self' data:",
        "connect-src 'self' " + std::string(kScheme) + "://" + std::string(kIpcHost) + " " +
            std::string(kIpcHttpOrigin) + " " + c.service_origin,
    };
    return c;
  }();
  return config;
}

}  // namespace veltrana::app
