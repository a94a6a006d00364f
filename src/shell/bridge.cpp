#include "shell/bridge.h"

#include <asio/co_spawn.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string_view>

#include "shell/runtime.h"
#include "shell/system.h"
#include "shell/url.h"

namespace veltrana::shell {
namespace {

// Compares without stopping at the first difference.
bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the "\uXXXX" escape at `at`, if there is one.
std::optional<unsigned> escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    int d = hex_digit(text[i]);
    if (d < 0) return std::nullopt;
    unit = unit * 16 + static_cast<unsigned>(d);
  }
  return unit;
}

// JSON text as JSON.stringify writes it may escape a lone surrogate
// ("\ud800"), which the JSON reader refuses; it stands for U+FFFD, as the
// engine's own text conversions make of it.
std::string with_lone_surrogates_replaced(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    auto unit = escaped_unit(text, i);
    if (!unit) {  // another escape: both characters as they are
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    const bool high = *unit >= 0xD800 && *unit <= 0xDBFF, low = *unit >= 0xDC00 && *unit <= 0xDFFF;
    if (high) {
      auto next = escaped_unit(text, i + 6);
      if (next && *next >= 0xDC00 && *next <= 0xDFFF) {  // a pair
        out.append(text.substr(i, 12));
        i += 12;
        continue;
      }
    }
    out.append(high || low ? std::string_view("\\ufffd") : text.substr(i, 6));
    i += 6;
  }
  return out;
}

bool has_type(const Json& value, ArgType type) {
  switch (type) {
    case ArgType::String:
      return value.is_string();
    case ArgType::Boolean:
      return value.is_boolean();
  }
  return false;
}

}  // namespace

std::string missing_argument_text(std::string_view name) { return "Falta el argumento «" + std::string(name) + "»"; }

std::string wrong_type_text(std::string_view name, ArgType expected) {
  return "El argumento «" + std::string(name) + "» debe ser " +
         (expected == ArgType::Boolean ? "un booleano" : "un texto");
}

CallDecision decide_call(const AppConfig& config, const CommandTable& commands, const IpcRequest& request) {
  CallDecision d;
  auto refuse = [&d](std::string_view text) {
    d.refusal = std::string(text);
    return d;
  };
  if (request.method != "POST") return refuse(kBadRequest);

  // The caller: the document that sent the request must be the one open in
  // the web view's top frame. The engine names the document's origin; a
  // page of another origin (an embedded one included) differs from the web
  // view's, and an opaque origin ("null") matches nothing.
  if (!request.origin || !request.page_url) return refuse(kCallRefused);
  auto page = parse_url(*request.page_url);
  if (!page) return refuse(kCallRefused);
  const std::string page_origin = page->origin();
  if (page_origin == "null" || *request.origin != page_origin) return refuse(kCallRefused);

  // A document of the same origin embedded in the page shares its Origin;
  // only the top frame's page API holds the web view's token.
  Json body = Json::parse(with_lone_surrogates_replaced(request.body), nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded() || !body.is_object()) return refuse(kCallRefused);
  auto token = body.find("token");
  if (token == body.end() || !token->is_string() || !same_token(token->get_ref<const std::string&>(), request.token))
    return refuse(kCallRefused);
  auto args = body.find("args");
  if (args == body.end() || !args->is_object()) return refuse(kBadRequest);

  if (!request.path.starts_with('/')) return refuse(kUnknownCommand);
  const std::string_view name = std::string_view(request.path).substr(1);
  auto command = std::ranges::find(commands, name, &Command::name);
  if (command == commands.end()) return refuse(kUnknownCommand);

  if (!permission_allows(config, name, request.window_label, *request.page_url)) return refuse(kCallRefused);

  for (const ArgDecl& arg : command->args) {
    auto value = args->find(arg.name);
    if (value == args->end()) return refuse(missing_argument_text(arg.name));
    if (!has_type(*value, arg.type)) return refuse(wrong_type_text(arg.name, arg.type));
  }
  d.command = &*command;
  d.args = std::move(*args);
  return d;
}

std::string reply_body(const Result<Json>& result) {
  Json reply = Json::object();
  if (result)
    reply["ok"] = *result;
  else
    reply["error"] = result.error();
  return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void run_call(App& app, const Command& command, Json args, std::shared_ptr<CallingWebView> view,
              std::function<void(std::string body)> reply) {
  asio::co_spawn(
      app.runtime().executor(),
      [&app, &command, args = std::move(args), view = std::move(view)]() -> asio::awaitable<Result<Json>> {
        co_return co_await command.run(app, args, *view);
      },
      [reply = std::move(reply), name = command.name](std::exception_ptr thrown, Result<Json> result) {
        if (thrown) {
          std::string what = "error desconocido";
          try {
            std::rethrow_exception(thrown);
          } catch (const std::exception& e) {
            what = e.what();
          } catch (...) {
          }
          sys::log_line("[comandos] " + name + " falló: " + what);
          result = std::unexpected(std::string(kCommandFailed));
        }
        reply(reply_body(result));
      });
}

std::optional<std::string> allow_origin(const IpcRequest& request) {
  if (!request.origin || request.origin->empty()) return std::nullopt;
  return request.origin;
}

std::string page_api_script(std::string_view token) {
  // Runs at document start in the top frame only, before any script of the
  // page: it keeps its own references to what it uses, so that the page
  // cannot later swap them to see the token. The request options are an
  // object without prototype, so no getter of the page is consulted while
  // the engine reads them; the body is assembled as text, so no toJSON of
  // the page sees the envelope.
  std::string script = R"JS((function () {
  "use strict";
  if (window !== window.top) return;
  var token = "@TOKEN@";
  var post = Function.prototype.bind.call(window.fetch, window);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var encode = encodeURIComponent;
  var create = Object.create;
  var hasOwn = Function.prototype.call.bind(Object.prototype.hasOwnProperty);
  var PromiseCtor = Promise;
  var toText = String;

  function invoke(command, args) {
    return new PromiseCtor(function (resolve, reject) {
      if (typeof command !== "string" || command === "") {
        reject("Comando desconocido");
        return;
      }
      var argsText;
      try {
        argsText = stringify(args === undefined || args === null ? {} : args);
      } catch (e) {
        reject("Solicitud inválida");
        return;
      }
      if (typeof argsText !== "string") {
        reject("Solicitud inválida");
        return;
      }
      var init = create(null);
      init.method = "POST";
      init.body = '{"token":"' + token + '","args":' + argsText + "}";
      init.cache = "no-store";
      init.credentials = "omit";
      init.mode = "cors";
      init.redirect = "error";
      post("veltrana://ipc/" + encode(command), init).then(
        function (response) {
          return response.text().then(function (text) {
            var reply;
            try {
              reply = parse(text);
            } catch (e) {
              reject("Respuesta inválida del programa");
              return;
            }
            if (reply !== null && typeof reply === "object" && hasOwn(reply, "error")) reject(reply.error);
            else if (reply !== null && typeof reply === "object" && hasOwn(reply, "ok")) resolve(reply.ok);
            else reject("Respuesta inválida del programa");
          });
        },
      ).then(undefined, function (error) {
        reject(toText(error && error.message ? error.message : error));
      });
    });
  }

  var api = Object.freeze({ invoke: invoke.bind(null) });
  Object.defineProperty(window, "@GLOBAL@", { value: api, writable: false, enumerable: false, configurable: false });
})();
)JS";
  auto put = [&script](std::string_view mark, std::string_view value) {
    auto at = script.find(mark);
    script.replace(at, mark.size(), value);
  };
  put("@TOKEN@", token);
  put("@GLOBAL@", kPageApiGlobal);
  return script;
}

std::string new_token() {
  std::array<std::uint8_t, 32> bytes{};
  sys::random_bytes(std::as_writable_bytes(std::span(bytes)));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace veltrana::shell
