// Starting the local stand-in of the service from tests, either in this
// process (fast, full in-process control) or as a child process
// (`node demo/server.js`, e.g. on the fixed port that test builds compile in),
// plus a small client of its HTTP control API.
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import https from "node:https";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { DEFAULT_CERT_DIR, DEFAULT_PORT, startStandIn as start } from "../../demo/server.js";

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
export const SERVER_JS = path.join(ROOT, "demo", "server.js");
export { DEFAULT_PORT };

// In-process stand-in. port 0 (the default here) takes a free port.
// Returns { origin, port, control, addRoutes, close, app } (see demo/README.md).
export function startStandIn(options = {}) {
  return start({ port: 0, ...options });
}

// The stand-in as a child process; resolves once it prints its origin.
// Returns { origin, port, process, client, close }.
export function spawnStandIn({ port = DEFAULT_PORT, host, certDir, env = {}, timeoutMs = 30000 } = {}) {
  // The pipe on stdin ends the stand-in when this process goes away.
  const args = [SERVER_JS, "--port", String(port), "--exit-on-stdin-close"];
  if (host) args.push("--host", host);
  if (certDir) args.push("--cert-dir", certDir);
  const child = spawn(process.execPath, args, { stdio: ["pipe", "pipe", "pipe"], env: { ...process.env, ...env } });
  let stderr = "";
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (d) => {
    stderr += d;
    if (stderr.length > 65536) stderr = stderr.slice(-65536);
  });
  return new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`stand-in did not start within ${timeoutMs} ms: ${stderr}`));
    }, timeoutMs);
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`stand-in exited with ${code}: ${stderr}`));
    });
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (d) => {
      out += d;
      const nl = out.indexOf("\n");
      if (nl < 0) return;
      clearTimeout(timer);
      child.removeAllListeners("exit");
      const origin = out.slice(0, nl).trim();
      const close = () =>
        new Promise((done) => {
          if (child.exitCode !== null || child.signalCode !== null) return done();
          child.once("exit", () => done());
          child.kill("SIGTERM");
        });
      resolve({
        origin,
        port: Number(new URL(origin).port || 443),
        process: child,
        client: controlClient(origin, { certDir }),
        close,
        stderr: () => stderr,
      });
    });
  });
}

// Client of the control API at <origin>/__control/..., trusting the stand-in's certificate.
export function controlClient(origin, { certDir = DEFAULT_CERT_DIR } = {}) {
  const ca = readFileSync(path.join(certDir ?? DEFAULT_CERT_DIR, "standin.pem"));
  const call = (method, name, { query, body, timeoutMs = 60000 } = {}) =>
    new Promise((resolve, reject) => {
      const url = new URL(`/__control/${name}`, origin);
      for (const [k, v] of Object.entries(query ?? {})) if (v !== undefined) url.searchParams.set(k, String(v));
      const data = body === undefined ? null : Buffer.from(JSON.stringify(body));
      const req = https.request(
        url,
        {
          method,
          ca,
          headers: data ? { "content-type": "application/json", "content-length": data.length } : {},
          timeout: timeoutMs,
        },
        (res) => {
          const chunks = [];
          res.on("data", (c) => chunks.push(c));
          res.on("end", () => {
            const text = Buffer.concat(chunks).toString("utf8");
            let value;
            try {
              value = JSON.parse(text);
            } catch {
              value = text;
            }
            if (res.statusCode >= 400) reject(new Error(`${method} ${url.pathname}: ${res.statusCode} ${text}`));
            else resolve(value);
          });
        },
      );
      req.on("timeout", () => req.destroy(new Error(`${method} ${url.pathname}: timed out`)));
      req.on("error", reject);
      req.end(data);
    });
  return {
    state: () => call("GET", "state"),
    set: (changes) => call("POST", "state", { body: changes }),
    reset: () => call("POST", "reset"),
    log: (match = {}) => call("GET", "log", { query: match }),
    clearLog: () => call("DELETE", "log"),
    // match: { path, prefix, method, since }; resolves with the request entry.
    waitForRequest: (match = {}, timeoutMs = 30000) =>
      call("GET", "wait", { query: { ...match, timeout: timeoutMs }, timeoutMs: timeoutMs + 10000 }),
    call,
  };
}
