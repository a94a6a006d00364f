// Local stand-in of the service: an HTTPS server on loopback that answers like
// the hosted application and the edge in front of it, with switches that tests
// flip at run time (origin down, everything down, hanging or slow answers,
// error status of the probe) and a request log to wait on.
//
//   node demo/server.js [--port 47443] [--host localhost] [--cert-dir DIR] [--verbose]
//                       [--exit-on-stdin-close]
//
// prints the origin on its first line and stays up until SIGINT/SIGTERM.
// Imported as a module: startStandIn(options) -> { origin, port, control, addRoutes, close }.
// See demo/README.md for the routes and the control API.
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import https from "node:https";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(HERE, "..");
export const DEFAULT_PORT = 47443;
export const DEFAULT_HOST = "localhost";
export const DEFAULT_CERT_DIR = path.join(ROOT, "build", "certs");

// Route modules: every other demo/*.js that exports `registerRoutes(app)`
// (the `app` object built in startStandIn), site.js first, then by name.
// Files without that export are helpers and are left alone.
function routeModules() {
  const names = readdirSync(HERE).filter((n) => n.endsWith(".js") && n !== "server.js" && n !== "site.js");
  return ["site.js", ...names.sort()];
}

const LOG_LIMIT = 2000;
const MODES = ["up", "down", "hang"];

// Switches and their checks. Route modules add their own with app.defineState.
function baseSchema() {
  return {
    // The origin server: "up", "down" (connection dropped) or "hang" (never answers).
    origin: { initial: "up", check: (v) => MODES.includes(v) },
    // The edge in front of it; "down" or "hang" takes the origin routes along.
    edge: { initial: "up", check: (v) => MODES.includes(v) },
    // Status of the probe file (/assets/icons/favicon.svg).
    probeStatus: { initial: 200, check: (v) => Number.isInteger(v) && v >= 200 && v <= 599 },
    // Extra wait before the origin, respectively the edge, answers.
    originDelayMs: { initial: 0, check: (v) => Number.isFinite(v) && v >= 0 },
    edgeDelayMs: { initial: 0, check: (v) => Number.isFinite(v) && v >= 0 },
  };
}

function clone(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

function loadCerts(certDir) {
  const pem = path.join(certDir, "standin.pem");
  const key = path.join(certDir, "standin.key");
  if ((!existsSync(pem) || !existsSync(key)) && path.resolve(certDir) === DEFAULT_CERT_DIR) {
    execFileSync(path.join(ROOT, "scripts", "gen-cert"), { stdio: "inherit" });
  }
  return { cert: readFileSync(pem), key: readFileSync(key) };
}

function send(res, status, body, headers = {}) {
  if (res.headersSent || res.destroyed) return;
  const buf = Buffer.isBuffer(body) ? body : Buffer.from(String(body ?? ""), "utf8");
  res.writeHead(status, { "content-length": buf.length, ...headers });
  res.end(buf);
}

function sendJson(res, status, value, headers = {}) {
  send(res, status, JSON.stringify(value), {
    "content-type": "application/json; charset=utf-8",
    "cache-control": "no-store",
    ...headers,
  });
}

function readBody(req, limit = 1 << 20) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on("data", (c) => {
      size += c.length;
      if (size > limit) {
        reject(new Error("body too large"));
        req.destroy();
      } else {
        chunks.push(c);
      }
    });
    req.on("end", () => resolve(Buffer.concat(chunks)));
    req.on("error", reject);
  });
}

function matchPath(pattern, pathname) {
  if (typeof pattern === "string") return pattern === pathname ? {} : null;
  const m = pattern.exec(pathname);
  return m ? { ...(m.groups ?? {}) } : null;
}

export async function startStandIn({
  port = DEFAULT_PORT,
  host = DEFAULT_HOST,
  certDir = DEFAULT_CERT_DIR,
  modules = routeModules(),
  verbose = false,
} = {}) {
  const schema = baseSchema();
  const state = {};
  for (const [k, s] of Object.entries(schema)) state[k] = clone(s.initial);

  const routes = []; // { method, pattern, kind, handler }; later entries win
  const log = [];
  let seq = 0;
  const waiters = new Set(); // { match, resolve, timer }
  const held = new Set(); // requests that hang or wait out a delay
  let origin = "";

  function entryMatches(entry, m) {
    if (m.since !== undefined && entry.seq <= m.since) return false;
    if (m.method && entry.method !== m.method.toUpperCase()) return false;
    if (m.path !== undefined) {
      if (m.path instanceof RegExp ? !m.path.test(entry.path) : entry.path !== m.path) return false;
    }
    if (m.prefix !== undefined && !entry.path.startsWith(m.prefix)) return false;
    if (typeof m.filter === "function" && !m.filter(entry)) return false;
    return true;
  }

  function record(req, url, kind) {
    const entry = {
      seq: ++seq,
      time: Date.now(),
      method: req.method,
      path: url.pathname,
      query: url.search,
      headers: { ...req.headers },
      peer: req.socket.remoteAddress, // who connected: the client, or a proxy
      kind,
      outcome: "pending", // answered | dropped | hung | aborted
      status: null,
    };
    log.push(entry);
    if (log.length > LOG_LIMIT) log.splice(0, log.length - LOG_LIMIT);
    for (const w of waiters) {
      if (entryMatches(entry, w.match)) {
        waiters.delete(w);
        clearTimeout(w.timer);
        w.resolve(entry);
      }
    }
    if (verbose) process.stderr.write(`[stand-in] ${req.method} ${url.pathname}${url.search}\n`);
    return entry;
  }

  const control = {
    get state() {
      return clone(state);
    },
    get(key) {
      return key === undefined ? clone(state) : clone(state[key]);
    },
    set(changes) {
      if (changes === null || typeof changes !== "object" || Array.isArray(changes)) {
        throw new TypeError("expected an object of switches");
      }
      for (const [k, v] of Object.entries(changes)) {
        if (!schema[k]) throw new TypeError(`unknown switch: ${k}`);
        if (schema[k].check && !schema[k].check(v)) throw new TypeError(`bad value for ${k}: ${JSON.stringify(v)}`);
      }
      for (const [k, v] of Object.entries(changes)) state[k] = clone(v);
      return clone(state);
    },
    reset() {
      for (const [k, s] of Object.entries(schema)) state[k] = clone(s.initial);
      log.length = 0;
      return clone(state);
    },
    // Recent requests (control requests excluded), oldest first.
    log(match = {}) {
      return log.filter((e) => entryMatches(e, match)).map(clone);
    },
    lastSeq() {
      return seq;
    },
    clearLog() {
      log.length = 0;
    },
    // Resolves with the first logged request matching {path|prefix|method|since|filter},
    // looking at the log first (from `since` on); rejects after timeoutMs.
    waitForRequest(match = {}, timeoutMs = 30000) {
      const found = log.find((e) => entryMatches(e, match));
      if (found) return Promise.resolve(clone(found));
      return new Promise((resolve, reject) => {
        const w = { match, resolve: (e) => resolve(clone(e)), timer: null };
        w.timer = setTimeout(() => {
          waiters.delete(w);
          reject(new Error(`no request matching ${JSON.stringify({ ...match, filter: undefined })} within ${timeoutMs} ms`));
        }, timeoutMs);
        waiters.add(w);
      });
    },
  };

  const app = {
    get origin() {
      return origin;
    },
    state, // live switches; read them in handlers
    control,
    // route({ method, path, kind, handler }): path is an exact pathname or a RegExp
    // (named groups land in ctx.params); kind is "origin" (default: follows the
    // origin and edge switches), "edge" (follows the edge switches only) or
    // "control" (never affected, not logged). handler(req, res, ctx) may be async.
    route({ method = "GET", path: pattern, kind = "origin", handler }) {
      if (!["origin", "edge", "control"].includes(kind)) throw new TypeError(`bad route kind: ${kind}`);
      routes.push({ method: method.toUpperCase(), pattern, kind, handler });
    },
    get(pattern, handler, opts = {}) {
      app.route({ ...opts, method: "GET", path: pattern, handler });
    },
    post(pattern, handler, opts = {}) {
      app.route({ ...opts, method: "POST", path: pattern, handler });
    },
    // A control endpoint under /__control/<name>.
    controlRoute(method, name, handler) {
      app.route({ method, path: `/__control/${name}`, kind: "control", handler });
    },
    // A switch of a route module: its initial value and an optional check.
    defineState(key, initial, check) {
      if (schema[key]) throw new TypeError(`switch already defined: ${key}`);
      schema[key] = { initial: clone(initial), check };
      state[key] = clone(initial);
    },
    send,
    sendJson,
  };

  function addRoutes(fn) {
    fn(app);
  }

  // ---- control API over HTTP -------------------------------------------------
  const matchFromQuery = (q) => {
    const m = {};
    if (q.has("since")) m.since = Number(q.get("since"));
    if (q.has("path")) m.path = q.get("path");
    if (q.has("prefix")) m.prefix = q.get("prefix");
    if (q.has("method")) m.method = q.get("method");
    return m;
  };
  app.controlRoute("GET", "state", (req, res) => sendJson(res, 200, control.get()));
  app.controlRoute("POST", "state", (req, res, ctx) => {
    try {
      sendJson(res, 200, control.set(ctx.json()));
    } catch (e) {
      sendJson(res, 400, { error: e.message });
    }
  });
  app.controlRoute("POST", "reset", (req, res) => sendJson(res, 200, control.reset()));
  app.controlRoute("GET", "log", (req, res, ctx) =>
    sendJson(res, 200, { last: seq, requests: control.log(matchFromQuery(ctx.query)) }),
  );
  app.controlRoute("DELETE", "log", (req, res) => {
    control.clearLog();
    sendJson(res, 200, { last: seq });
  });
  app.controlRoute("GET", "wait", async (req, res, ctx) => {
    const timeout = Math.min(Number(ctx.query.get("timeout") ?? 30000) || 30000, 600000);
    try {
      sendJson(res, 200, await control.waitForRequest(matchFromQuery(ctx.query), timeout));
    } catch (e) {
      sendJson(res, 408, { error: e.message });
    }
  });

  // ---- route modules -----------------------------------------------------------
  for (const name of modules) {
    const file = path.isAbsolute(name) ? name : path.join(HERE, name);
    if (!existsSync(file)) continue;
    const mod = await import(pathToFileURL(file).href);
    if (typeof mod.registerRoutes === "function") await mod.registerRoutes(app);
  }

  // ---- dispatch -------------------------------------------------------------
  function hold(req, entry, ms, then) {
    const item = { req, timer: null };
    held.add(item);
    const release = () => {
      held.delete(item);
      if (req.destroyed || req.socket.destroyed) {
        entry.outcome = "aborted";
        return;
      }
      then();
    };
    if (ms !== Infinity) item.timer = setTimeout(release, ms);
    req.socket.once("close", () => {
      if (held.has(item)) {
        held.delete(item);
        clearTimeout(item.timer);
        if (entry.outcome === "pending" || entry.outcome === "hung") entry.outcome = "aborted";
      }
    });
  }

  function drop(req, entry) {
    entry.outcome = "dropped";
    req.socket.destroy();
  }

  async function handle(req, res) {
    const url = new URL(req.url, "https://stand-in.invalid");
    const method = req.method.toUpperCase();
    let route = null;
    let params = null;
    let pathSeen = false;
    for (let i = routes.length - 1; i >= 0; i--) {
      const p = matchPath(routes[i].pattern, url.pathname);
      if (!p) continue;
      pathSeen = true;
      if (routes[i].method === method || (method === "HEAD" && routes[i].method === "GET")) {
        route = routes[i];
        params = p;
        break;
      }
    }
    const kind = route ? route.kind : url.pathname.startsWith("/__control/") ? "control" : "origin";
    const entry = kind === "control" ? null : record(req, url, kind);

    const run = async () => {
      let body = Buffer.alloc(0);
      if (method !== "GET" && method !== "HEAD") {
        try {
          body = await readBody(req);
        } catch {
          if (entry) entry.outcome = "dropped";
          return;
        }
      }
      if (entry) {
        res.on("finish", () => {
          entry.outcome = "answered";
          entry.status = res.statusCode;
        });
      }
      if (!route) {
        if (pathSeen) send(res, 405, "Método no permitido\n", { "content-type": "text/plain; charset=utf-8" });
        else send(res, 404, "No encontrado\n", { "content-type": "text/plain; charset=utf-8" });
        return;
      }
      const ctx = {
        url,
        query: url.searchParams,
        params,
        body,
        json: () => (body.length ? JSON.parse(body.toString("utf8")) : {}),
        state,
        control,
        entry,
        origin,
      };
      try {
        await route.handler(req, res, ctx);
      } catch (e) {
        process.stderr.write(`[stand-in] ${method} ${url.pathname}: ${e.stack ?? e}\n`);
        send(res, 500, "Error interno\n", { "content-type": "text/plain; charset=utf-8" });
      }
    };

    if (kind === "control") return run();

    // The edge comes first: when it is down or hangs, nothing behind it answers.
    const modes = kind === "edge" ? [state.edge] : [state.edge, state.origin];
    if (modes.includes("down")) return drop(req, entry);
    if (modes.includes("hang")) {
      entry.outcome = "hung";
      return hold(req, entry, Infinity, run);
    }
    const delay = kind === "edge" ? state.edgeDelayMs : state.edgeDelayMs + state.originDelayMs;
    if (delay > 0) return hold(req, entry, delay, run);
    return run();
  }

  const server = https.createServer({ ...loadCerts(certDir) }, (req, res) => {
    handle(req, res).catch((e) => {
      process.stderr.write(`[stand-in] ${e.stack ?? e}\n`);
      req.socket.destroy();
    });
  });
  // Like the edge in front of the service, idle connections stay open long
  // enough for a client that polls every few seconds to reuse them.
  const KEEP_ALIVE_MS = 65000;
  server.keepAliveTimeout = KEEP_ALIVE_MS;

  // "localhost" may resolve to either loopback address: listen on both.
  const extra = [];
  const listen = (srv, h, p) =>
    new Promise((resolve, reject) => {
      srv.once("error", reject);
      srv.listen(p, h, () => {
        srv.off("error", reject);
        resolve(srv.address().port);
      });
    });
  const primaryHost = host === "localhost" ? "127.0.0.1" : host;
  const actualPort = await listen(server, primaryHost, port);
  if (host === "localhost") {
    const v6 = https.createServer({ ...loadCerts(certDir) }, server.listeners("request")[0]);
    v6.keepAliveTimeout = KEEP_ALIVE_MS;
    try {
      await listen(v6, "::1", actualPort);
      extra.push(v6);
    } catch {
      // no IPv6 loopback here: 127.0.0.1 alone serves
    }
  }
  const urlHost = host.includes(":") ? `[${host}]` : host;
  origin = actualPort === 443 ? `https://${urlHost}` : `https://${urlHost}:${actualPort}`;

  let closed = false;
  async function close() {
    if (closed) return;
    closed = true;
    for (const w of waiters) {
      clearTimeout(w.timer);
    }
    waiters.clear();
    for (const item of held) {
      clearTimeout(item.timer);
      item.req.socket.destroy();
    }
    held.clear();
    await Promise.all(
      [server, ...extra].map(
        (srv) =>
          new Promise((resolve) => {
            srv.close(() => resolve());
            srv.closeAllConnections();
          }),
      ),
    );
  }

  return { origin, port: actualPort, host, control, addRoutes, close, app };
}

// ---- command line -------------------------------------------------------------
function parseArgs(argv) {
  const opts = {};
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === "--port") opts.port = Number(value());
    else if (a === "--host") opts.host = value();
    else if (a === "--cert-dir") opts.certDir = path.resolve(value());
    else if (a === "--verbose") opts.verbose = true;
    else if (a === "--exit-on-stdin-close") opts.exitOnStdinClose = true;
    else throw new Error(`unknown argument: ${a}`);
  }
  if (opts.port === undefined && process.env.VELTRANA_STANDIN_PORT) opts.port = Number(process.env.VELTRANA_STANDIN_PORT);
  if (opts.port !== undefined && !(Number.isInteger(opts.port) && opts.port >= 0 && opts.port < 65536)) {
    throw new Error("bad port");
  }
  return opts;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (e) {
    process.stderr.write(`stand-in: ${e.message}\n`);
    process.exit(2);
  }
  const { exitOnStdinClose, ...options } = opts;
  const standIn = await startStandIn(options);
  process.stdout.write(`${standIn.origin}\n`);
  const stop = () => standIn.close().then(() => process.exit(0));
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
  if (exitOnStdinClose) {
    // Started by a test with a pipe on stdin: end with it, even when the
    // test runner itself was killed.
    process.stdin.on("end", stop);
    process.stdin.on("error", stop);
    process.stdin.resume();
  }
}
