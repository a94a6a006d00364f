#pragma once
// The shell's compiled-in configuration: identity, window list, the policy of
// local pages and the permission set. The program's values are in
// src/app/app_config.cpp; nothing here is read at run time.
#include <string>
#include <string_view>
#include <vector>

namespace veltrana::shell {

// The shell's local asset origin and command channel.
inline constexpr std::string_view kScheme = "veltrana";                   // own URI scheme
inline constexpr std::string_view kAssetHost = "localhost";               // veltrana://localhost/index.html
inline constexpr std::string_view kLocalHttpHost = "veltrana.localhost";  // http form (Windows builds)
inline constexpr std::string_view kIpcHost = "ipc";                       // veltrana://ipc/<command>
inline constexpr std::string_view kIpcHttpOrigin = "http://ipc.localhost";
// Whether this build serves its local pages in the http form as well: the
// platform's system sources define it (WebView2 serves them over http).
extern const bool kLocalPagesOverHttp;

struct WindowConfig {
  std::string label;
  std::string url;  // relative: an embedded asset
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool center = true;
  bool resizable = true;
  bool maximized = false;
  bool focus = true;
  bool decorations = true;
  bool javascript = true;
  // What other shells make settings of is fixed on Linux: the window is
  // created, shown or hidden by the setup step (Ui::create_window), never
  // at start; WebKitGTK has no file-drop handling of the shell's own beside
  // the page's, no background-throttling switch and no zoom shortcuts; and
  // the web context always keeps its browsing data (never incognito).
};

struct Grant {
  std::vector<std::string> windows;      // exact labels
  bool local_pages = false;              // the embedded assets
  std::vector<std::string> remote_urls;  // URL patterns "https://host/*"
  std::vector<std::string> allow;        // permission identifiers
  std::vector<std::string> deny;
};

struct Identity {
  std::string product_name;
  std::string version;
  std::string app_id;
};

struct AppConfig {
  Identity identity;
  std::string service_origin;
  std::string service_host;
  std::vector<WindowConfig> windows;
  std::vector<std::string> commands;  // the program's command names
  std::vector<Grant> grants;          // enabled grants
  std::vector<std::string> csp;       // directives of the local pages' policy, in order
};

// Permission check of one command call: the command's name, the label of the
// calling web view's window, the URL of the calling page.
bool permission_allows(const AppConfig& config, std::string_view command, std::string_view window_label,
                       std::string_view page_url);

// The policy sent with a local page, with the style nonce added to style-src.
std::string local_page_csp(const AppConfig& config, std::string_view style_nonce);

// "desktop_set_device" -> "desktop-set-device"
std::string permission_name(std::string_view command);

}  // namespace veltrana::shell
