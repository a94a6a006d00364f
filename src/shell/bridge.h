#pragma once
// The page-to-program command bridge, the part that needs no GTK: the table of
// the program's commands with the argument types that the shell checks, the
// decision whether one call from a page may run, the reply sent back, and the
// page API that the shell injects into the top frame of each page.
//
// A call travels as `fetch("veltrana://ipc/<command>", {method: "POST",
// body})` from the page API. The web engine, not page script, fills in the
// request's Origin header with the calling document's origin; the backend
// adds what it knows of the web view that sent the request (its window's
// label, its current URL, its token). Nothing runs before the whole decision
// is made: the engine sends no preflight, and a reply that CORS hides from the
// page has already been acted upon.
#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "shell/config.h"

namespace veltrana::shell {

// Objects keep their members in the order they were added.
using Json = nlohmann::ordered_json;

// The web view whose page made a call.
class CallingWebView {
 public:
  virtual ~CallingWebView() = default;
  // The URL of the page currently open in the web view, as the main thread
  // sees it. The command is suspended until the main thread answers; its
  // worker goes on with other tasks meanwhile. Nothing when the web view is
  // gone. Never await it with a lock held that the main thread may take.
  virtual asio::awaitable<std::optional<std::string>> current_url() = 0;
};

enum class ArgType { String, Boolean };

struct ArgDecl {
  std::string name;
  ArgType type;
};

// One command: its name, the arguments the shell checks before running it
// (present, of this JSON type; other members are ignored), and the function
// that runs it as a task on the runtime's workers. `args` is always a JSON
// object; it and `view` outlive the task.
using CommandFn = std::function<asio::awaitable<Result<Json>>(const App& app, const Json& args, CallingWebView& view)>;
struct Command {
  std::string name;
  std::vector<ArgDecl> args;
  CommandFn run;
};
using CommandTable = std::vector<Command>;

// The shell's own refusals.
inline constexpr std::string_view kCallRefused = "Comando no permitido";
inline constexpr std::string_view kUnknownCommand = "Comando desconocido";
inline constexpr std::string_view kBadRequest = "Solicitud inválida";
// A command that ended by an exception: the page gets this sentence, the
// exception's own (English) text goes to the error stream.
inline constexpr std::string_view kCommandFailed = "No se pudo completar el comando";
std::string missing_argument_text(std::string_view name);
std::string wrong_type_text(std::string_view name, ArgType expected);

// One request to veltrana://ipc/..., as the backend saw it.
struct IpcRequest {
  std::string method;                 // "POST"
  std::string path;                   // "/desktop_info"
  std::optional<std::string> origin;  // the Origin header, when sent
  std::string body;
  // What the backend knows of the sending web view; empty when the request
  // came from no known web view.
  std::string window_label;
  std::optional<std::string> page_url;  // its current URL
  std::string token;                    // the token its page API carries
};

struct CallDecision {
  const Command* command = nullptr;  // to run, with `args`; null: refused
  Json args;
  std::string refusal;  // the text the page gets when refused
};

// Decides one call, in this order: the caller (its Origin against the web
// view's current page, and the token that only the top frame's page API
// holds), the body, the command's name, the permission set, the arguments.
CallDecision decide_call(const AppConfig& config, const CommandTable& commands, const IpcRequest& request);

// Maximum size of a request body that is read.
inline constexpr std::size_t kMaxBody = 64 * 1024;

// The reply's body: {"ok":<result>} or {"error":"<text>"}, compact.
std::string reply_body(const Result<Json>& result);

// Runs one decided call as a task of its own on the runtime's workers and
// hands the reply's body to `reply` on a worker when the command ends (a
// command that throws fails with what it threw). Calls run side by side and
// are answered in the order they end.
void run_call(App& app, const Command& command, Json args, std::shared_ptr<CallingWebView> view,
              std::function<void(std::string body)> reply);

// The value of Access-Control-Allow-Origin for the reply: the caller's origin
// when it sent one, so that the page can read the answer (a refusal too).
std::optional<std::string> allow_origin(const IpcRequest& request);

// The name of the page API's global object.
inline constexpr std::string_view kPageApiGlobal = "veltranaDesktop";

// The page API's script, carrying the web view's token.
std::string page_api_script(std::string_view token);

// A fresh random token (64 hexadecimal digits).
std::string new_token();

}  // namespace veltrana::shell
