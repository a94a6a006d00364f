// Serves the start-up page (dist/) the way the shell does: the service origin
// and a fresh style nonce put in place of their placeholders at every serve,
// and the local pages' policy sent with it. Plain http on 127.0.0.1, so the
// page's origin differs from the stand-in's like in the program.
import { randomBytes } from "node:crypto";
import { readFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { ROOT } from "./standin.mjs";

const DIST = path.join(ROOT, "dist");
const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8" };

export function loaderPolicy(serviceOrigin, nonce) {
  return [
    "default-src 'self'",
    "script-src 'self'",
    `style-src 'self' 'unsafe-inline' 'nonce-${nonce}'`,
    "img-src 'self' data:",
    `connect-src 'self' veltrana://ipc http://ipc.localhost ${serviceOrigin}`,
  ].join("; ");
}

// Returns { origin, url (of index.html), close, served: [{path, nonce}] }.
export async function serveLoader({ serviceOrigin }) {
  const served = [];
  const server = http.createServer((req, res) => {
    const pathname = new URL(req.url, "http://x").pathname;
    const name = pathname === "/" ? "index.html" : pathname.slice(1);
    if (!["index.html", "loader.js"].includes(name)) {
      res.writeHead(404, { "content-type": "text/plain" });
      res.end("not found");
      return;
    }
    const nonce = randomBytes(16).toString("base64");
    const text = readFileSync(path.join(DIST, name), "utf8")
      .replaceAll("__VELTRANA_SERVICE_ORIGIN__", serviceOrigin)
      .replaceAll("__VELTRANA_STYLE_NONCE__", nonce);
    const headers = {
      "content-type": TYPES[path.extname(name)],
      "cache-control": "no-store",
      "content-security-policy": loaderPolicy(serviceOrigin, nonce),
    };
    served.push({ path: pathname, nonce });
    res.writeHead(200, headers);
    res.end(text);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    url: `${origin}/index.html`,
    served,
    close: () =>
      new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  };
}
