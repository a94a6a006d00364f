// The bridge's decision on one call, with the program's own configuration and
// command table: who may call (the page's origin, the window, the frame), which
// command, and the checks of the arguments' JSON types; and the reply.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/desktop_commands.h"
#include "shell/bridge.h"
#include "app/app_config.h"
#include "shell/config.h"

using namespace veltrana;
using shell::Json;

namespace {

// A fixed 64-character lowercase hex token, the length and alphabet new_token produces;
// from_service puts it both in the request and in the body so the two agree.
const std::string kToken = "5f0c1d2e3a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9a0b1c2d3e4f";

const shell::AppConfig& config() { return veltrana::app::app_config(); }
// Function-local statics build the command table once for all tests; the idle poller and null
// player only satisfy the table's dependencies, since decide_call never runs a command.
const shell::CommandTable& table() {
  // Only decided on, never run: an idle poller and no player.
  static const std::shared_ptr<sound::SoundPlayer> no_player;
  static poller::Poller idle{poller::PollerDeps{}};
  static const shell::CommandTable commands = commands::command_table({.poller = idle, .sound = no_player});
  return commands;
}
std::string service() { return config().service_origin; }
// The service host over https on another port, which is a different origin from the service's own.
std::string service_host_with_port(int port) { return "https://" + config().service_host + ":" + std::to_string(port); }

// Arguments that pass each command's type checks; commands without arguments get an empty object,
// which still satisfies the rule that arguments are an object.
Json valid_args(const std::string& command) {
  if (command == "desktop_set_device")
    return {
        {"base", service()}, {"device", "0f8fad5b-d9cb-469f-a165-70867728950e"}, {"secret", "s3cr3t-s3cr3t-s3cr3t"}};
  if (command == "desktop_play_sound") return {{"file", "veltrana_moneda.wav"}};
  if (command == "desktop_set_autostart") return {{"enabled", true}};
  return Json::object();
}

// The token travels in the body beside the arguments; a different token argument produces a
// mismatch with the request's own token.
std::string body(const Json& args, const std::string& token = kToken) {
  return Json{{"token", token}, {"args", args}}.dump();
}

// A call from the service's page in the main window, through the page API.
shell::IpcRequest from_service(const std::string& command, const Json& args) {
  // Every field agrees: origin equals the page URL's origin, the window is "main", and the body's
  // token equals the request's token, so a test that changes one field isolates one reason for
  // refusal.
  shell::IpcRequest r;
  r.method = "POST";
  r.path = "/" + command;
  r.origin = service();
  r.body = body(args);
  r.window_label = "main";
  r.page_url = service() + "/panel?x=1#y";
  r.token = kToken;
  return r;
}

// The five command names of the table; each test loops over all of them.
const std::vector<std::string> kCommands = {"desktop_info", "desktop_set_device", "desktop_clear_device",
                                            "desktop_play_sound", "desktop_set_autostart"};

}  // namespace

TEST(Bridge, TheServicePageInTheMainWindowMayCallEveryCommand) {
  for (const std::string& command : kCommands) {
    SCOPED_TRACE(command);
    auto d = shell::decide_call(config(), table(), from_service(command, valid_args(command)));
    ASSERT_NE(d.command, nullptr) << d.refusal;
    EXPECT_EQ(d.command->name, command);
    // An accepted call hands the arguments on unchanged.
    EXPECT_EQ(d.args, valid_args(command));
  }
  // Any path, query or fragment on the service origin.
  auto r = from_service("desktop_info", Json::object());
  // A bare "/" path on the service origin is accepted as well as the path, query and fragment of
  // from_service.
  r.page_url = service() + "/";
  EXPECT_NE(shell::decide_call(config(), table(), r).command, nullptr);
}

TEST(Bridge, CallsFromOutsideTheGrantAreRefusedForEveryCommand) {
  // substr(5) drops "https", keeping "://host[:port]" behind the new scheme.
  const std::string http_service = "http" + service().substr(5);  // http://host[:port]
  const std::string sub = "https://sub." + service().substr(8);
  struct Case {
    const char* what;
    std::function<void(shell::IpcRequest&)> change;
  };
  // Each case changes one field of a valid call; every one must produce the same kCallRefused
  // text, so the reply does not tell the caller which check failed.
  const std::vector<Case> cases = {
      {"the same page over plain http",
       [&](auto& r) {
         r.page_url = http_service + "/";
         r.origin = http_service;
       }},
      {"a sub-domain of the service host",
       [&](auto& r) {
         r.page_url = sub + "/";
         r.origin = sub;
       }},
      {"the service host on another port",
       [&](auto& r) {
         r.page_url = service_host_with_port(1234) + "/";
         r.origin = service_host_with_port(1234);
       }},
      {"the start-up page (no Origin from the shell's scheme)",
       [&](auto& r) {
         r.page_url = "veltrana://localhost/index.html";
         // The start-up page on the shell's own scheme sends no Origin header.
         r.origin.reset();
       }},
      {"the start-up page, had it an Origin",
       [&](auto& r) {
         r.page_url = "veltrana://localhost/index.html";
         r.origin = "veltrana://localhost";
       }},
      {"the local page in its http form",
       [&](auto& r) {
         r.page_url = "http://veltrana.localhost/index.html";
         r.origin = "http://veltrana.localhost";
       }},
      {"another window", [&](auto& r) { r.window_label = "otra"; }},
      {"no known web view",
       [&](auto& r) {
         // A request not tied to any known web view has no window label, page URL or token.
         r.window_label.clear();
         r.page_url.reset();
         r.token.clear();
       }},
      {"an embedded document of another origin", [&](auto& r) { r.origin = service_host_with_port(1234); }},
      {"an embedded document of the service origin (no token)",
       [&](auto& r) {
         // The body has no token member at all, as for an embedded document that never got one.
         r.body = Json{{"args", Json::object()}}.dump();
       }},
      {"a document with a wrong token", [&](auto& r) { r.body = body(Json::object(), std::string(64, 'a')); }},
      {"a sandboxed document (opaque origin)", [&](auto& r) { r.origin = "null"; }},
      {"no Origin at all", [&](auto& r) { r.origin.reset(); }},
      {"a page about:blank",
       [&](auto& r) {
         r.page_url = "about:blank";
         r.origin = "null";
       }},
      {"a body that is not JSON", [&](auto& r) { r.body = "desktop_info"; }},
  };
  // Every case is crossed with every command, so no command slips through a check.
  for (const Case& c : cases) {
    for (const std::string& command : kCommands) {
      SCOPED_TRACE(std::string(c.what) + " / " + command);
      auto r = from_service(command, valid_args(command));
      c.change(r);
      auto d = shell::decide_call(config(), table(), r);
      EXPECT_EQ(d.command, nullptr);
      EXPECT_EQ(d.refusal, shell::kCallRefused);
    }
  }
}

TEST(LocalPages, AreTheOwnSchemeAndTheHttpFormOnlyOnWindows) {
  // A grant for the local pages: only the program's own pages match it.
  shell::AppConfig local = config();
  // The first grant is made local-only: with no remote URLs, only the program's own pages can
  // match it.
  local.grants[0].local_pages = true;
  local.grants[0].remote_urls.clear();
#ifdef _WIN32
  const bool http_form = true;
#else
  const bool http_form = false;  // nothing serves it here: another site
#endif
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"veltrana://localhost/index.html", true},
      {"http://veltrana.localhost/index.html", http_form},
      {"http://veltrana.localhost:8080/index.html", http_form},
      {"https://veltrana.localhost/index.html", false},
      {"http://veltrana.localhost.example/index.html", false},
      {"http://localhost/index.html", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shell::permission_allows(local, "desktop_info", "main", c.url), c.allowed) << c.url;
}

TEST(Bridge, UnknownCommandsAndMalformedCallsAreRefusedWithTheShellsText) {
  struct Case {
    const char* what;
    shell::IpcRequest request;
    std::string refusal;
  };
  // Copies the request, applies the change and returns the copy, so a modified request can be
  // written inline in the table.
  auto with = [](shell::IpcRequest r, auto change) {
    change(r);
    return r;
  };
  // The path must equal a command name exactly, letter case included; these give kUnknownCommand,
  // while a GET or non-object arguments give kBadRequest.
  const std::vector<Case> cases = {
      {"a command of no one", from_service("desktop_format_disk", Json::object()), std::string(shell::kUnknownCommand)},
      {"a facility's command", from_service("plugin:autostart|is_enabled", Json::object()),
       std::string(shell::kUnknownCommand)},
      {"a longer path", from_service("desktop_info/x", Json::object()), std::string(shell::kUnknownCommand)},
      {"letter case", from_service("Desktop_Info", Json::object()), std::string(shell::kUnknownCommand)},
      {"a GET", with(from_service("desktop_info", Json::object()), [](auto& r) { r.method = "GET"; }),
       std::string(shell::kBadRequest)},
      {"arguments that are not an object",
       with(from_service("desktop_info", Json::object()),
            [](auto& r) {
              r.body = Json{{"token", kToken}, {"args", 5}}.dump();
            }),
       std::string(shell::kBadRequest)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = shell::decide_call(config(), table(), c.request);
    EXPECT_EQ(d.command, nullptr);
    EXPECT_EQ(d.refusal, c.refusal);
  }
}

TEST(Bridge, ArgumentsMustBePresentWithTheirJsonType) {
  const std::string missing_base = "Falta el argumento «base»";
  struct Case {
    std::string command;
    Json args;
    std::string refusal;  // empty: allowed
  };
  Json set_device = valid_args("desktop_set_device");
  auto without = [](Json j, const char* key) {
    j.erase(key);
    return j;
  };
  auto replaced = [](Json j, const char* key, Json v) {
    j[key] = std::move(v);
    return j;
  };
  // A missing member and a member of the wrong JSON type get different texts naming the argument;
  // members no command reads are ignored, and an empty refusal means the call is allowed.
  const std::vector<Case> cases = {
      {"desktop_set_device", without(set_device, "base"), missing_base},
      {"desktop_set_device", without(set_device, "secret"), "Falta el argumento «secret»"},
      {"desktop_set_device", replaced(set_device, "base", 443), "El argumento «base» debe ser un texto"},
      {"desktop_set_device", replaced(set_device, "device", nullptr), "El argumento «device» debe ser un texto"},
      {"desktop_set_device", replaced(set_device, "secret", Json::array({"x"})),
       "El argumento «secret» debe ser un texto"},
      {"desktop_set_device", replaced(set_device, "otro", 1), ""},  // other members are ignored
      {"desktop_play_sound", Json::object(), "Falta el argumento «file»"},
      {"desktop_play_sound", {{"file", 1}}, "El argumento «file» debe ser un texto"},
      {"desktop_set_autostart", {{"enabled", "true"}}, "El argumento «enabled» debe ser un booleano"},
      {"desktop_set_autostart", {{"enabled", 1}}, "El argumento «enabled» debe ser un booleano"},
      {"desktop_set_autostart", {{"enabled", nullptr}}, "El argumento «enabled» debe ser un booleano"},
      {"desktop_set_autostart", Json::object(), "Falta el argumento «enabled»"},
      {"desktop_set_autostart", {{"enabled", false}}, ""},
      {"desktop_info", {{"cualquier", "cosa"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    auto d = shell::decide_call(config(), table(), from_service(c.command, c.args));
    if (c.refusal.empty()) {
      EXPECT_NE(d.command, nullptr) << d.refusal;
    } else {
      EXPECT_EQ(d.command, nullptr);
      EXPECT_EQ(d.refusal, c.refusal);
    }
  }
  // The caller is checked before the arguments: a stranger learns nothing of them.
  auto r = from_service("desktop_set_autostart", {{"enabled", "true"}});
  // The arguments would be refused, but the foreign origin is checked first, so the reply is
  // kCallRefused and says nothing of the arguments.
  r.origin = service_host_with_port(1234);
  EXPECT_EQ(shell::decide_call(config(), table(), r).refusal, shell::kCallRefused);
}

TEST(Bridge, EveryStringJsonStringifyWritesReachesTheCommand) {
  // The body as the page API sends it: JSON.stringify escapes a lone
  // surrogate, which stands for U+FFFD once it reaches the command.
  struct Case {
    std::string escaped;  // the argument's JSON string, between the quotes
    std::string value;    // what the command gets; empty: refused
  };
  // Lone surrogates, high or low, become U+FFFD (three bytes in UTF-8); a valid pair becomes one
  // four-byte character; an escaped backslash leaves "ud800" as plain text.
  const std::vector<Case> cases = {
      {R"(\ud800)", "\xEF\xBF\xBD"},
      {R"(\uDBFFx)", "\xEF\xBF\xBDx"},
      {R"(\udc00)", "\xEF\xBF\xBD"},
      {R"(a\ud800\ud800b)",
       "a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b"},
      {R"(\udc00\ud800)", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},  // a pair stays one character
      {R"(\ud800\ud83d\ude00)", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"(\\ud800)", "\\ud800"},  // an escaped backslash, then plain text
      {R"(\u00e1\n)", "\xC3\xA1\n"},
      {R"(\ud8)", ""},  // not an escape at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.escaped);
    auto r = from_service("desktop_play_sound", Json::object());
    // The body is built as raw text, not through Json::dump, so the escapes reach the parser
    // exactly as written.
    r.body = R"({"token":")" + kToken + R"(","args":{"file":")" + c.escaped + R"("}})";
    auto d = shell::decide_call(config(), table(), r);
    if (c.value.empty()) {
      EXPECT_EQ(d.command, nullptr);
      continue;
    }
    ASSERT_NE(d.command, nullptr) << d.refusal;
    EXPECT_EQ(d.args["file"], c.value);
  }
}

TEST(Bridge, RepliesAndPageApi) {
  // Success is wrapped in an "ok" member, keeping the order in which the members were inserted.
  EXPECT_EQ(shell::reply_body(Json{{"version", "1.0.1"}, {"os", "linux"}, {"autostart", false}, {"has_device", true}}),
            R"({"ok":{"version":"1.0.1","os":"linux","autostart":false,"has_device":true}})");
  // A null result is still a success.
  EXPECT_EQ(shell::reply_body(Json(nullptr)), R"({"ok":null})");
  // A failure's text goes in an "error" member.
  EXPECT_EQ(shell::reply_body(std::unexpected(std::string("Sonido desconocido"))), R"({"error":"Sonido desconocido"})");
  // A system text that is not valid UTF-8 still makes a reply.
  EXPECT_EQ(shell::reply_body(std::unexpected(std::string("mal \xff"))), "{\"error\":\"mal \xEF\xBF\xBD\"}");

  auto r = from_service("desktop_info", Json::object());
  // allow_origin echoes the request's Origin; with none there is no value to send back.
  EXPECT_EQ(shell::allow_origin(r), service());
  r.origin.reset();
  EXPECT_EQ(shell::allow_origin(r), std::nullopt);

  // Two fresh tokens must each be 64 lowercase hex characters and differ from each other.
  const std::string a = shell::new_token(), b = shell::new_token();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  // The page script carries the token as a quoted string and names the veltranaDesktop object,
  // with no '@' anywhere in it.
  const std::string script = shell::page_api_script(a);
  EXPECT_NE(script.find('"' + a + '"'), std::string::npos);
  EXPECT_NE(script.find("\"veltranaDesktop\""), std::string::npos);
  EXPECT_EQ(script.find('@'), std::string::npos);
}
