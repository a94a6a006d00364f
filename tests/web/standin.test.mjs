// The local stand-in of the service: its routes, switches and control API, as
// whole-program tests use them (child process + HTTP control API) and as
// browser tests do (in process, with extra routes).
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import https from "node:https";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { DEFAULT_CERT_DIR } from "../../demo/server.js";
import { spawnStandIn, startStandIn } from "../support/standin.mjs";

const ca = readFileSync(path.join(DEFAULT_CERT_DIR, "standin.pem"));

// One GET with the stand-in's certificate trusted (so "localhost" is checked
// too). Without an answer within timeoutMs it reports "hung".
function get(origin, pathname, { headers = {}, timeoutMs = 30000 } = {}) {
  return new Promise((resolve) => {
    const started = Date.now();
    const req = https.get(new URL(pathname, origin), { ca, headers, agent: false }, (res) => {
      let body = "";
      res.setEncoding("utf8");
      res.on("data", (d) => (body += d));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body, ms: Date.now() - started }));
    });
    req.setTimeout(timeoutMs, () => {
      resolve({ error: "hung" });
      req.destroy();
    });
    req.on("error", (e) => resolve({ error: e.code ?? e.message, ms: Date.now() - started }));
  });
}

describe("stand-in as a child process, through the control API", () => {
  let s;
  before(async () => {
    s = await spawnStandIn({ port: 0 });
  });
  after(() => s?.close());

  test("serves the application page, the probe file and the edge trace", async () => {
    assert.match(s.origin, /^https:\/\/localhost:\d+$/);
    const page = await get(s.origin, "/");
    assert.equal(page.status, 200);
    assert.match(page.headers["content-type"], /^text\/html/);
    assert.match(page.headers["content-security-policy"], /default-src 'self'/);
    assert.match(page.body, /<html lang="es">/);
    const icon = await get(s.origin, "/assets/icons/favicon.svg?t=1");
    assert.equal(icon.status, 200);
    assert.equal(icon.headers["content-type"], "image/svg+xml");
    const trace = await get(s.origin, "/cdn-cgi/trace?t=1");
    assert.equal(trace.status, 200);
    const fields = Object.fromEntries(trace.body.trim().split("\n").map((l) => l.split(/=(.*)/s).slice(0, 2)));
    assert.equal(fields.h, "localhost");
    assert.equal(fields.visit_scheme, "https");
    assert.match(fields.ts, /^\d+\.\d{3}$/);
    assert.equal((await get(s.origin, "/nada")).status, 404);
  });

  test("switches: origin down, everything down, error status, hang, slow; reset", async () => {
    const cases = [
      [{ origin: "down" }, { icon: "ECONNRESET", trace: 200 }],
      [{ edge: "down" }, { icon: "ECONNRESET", trace: "ECONNRESET" }],
      [{ probeStatus: 503 }, { icon: 503, trace: 200 }],
      [{ edge: "hang", origin: "down" }, { icon: "ECONNRESET", trace: "hung" }],
      [{}, { icon: 200, trace: 200 }],
    ];
    for (const [changes, want] of cases) {
      await s.client.reset();
      await s.client.set(changes);
      const icon = await get(s.origin, "/assets/icons/favicon.svg");
      const trace = await get(s.origin, "/cdn-cgi/trace", { timeoutMs: changes.edge === "hang" ? 1000 : 30000 });
      assert.deepEqual({ icon: icon.status ?? icon.error, trace: trace.status ?? trace.error }, want, JSON.stringify(changes));
    }

    await s.client.set({ originDelayMs: 300 });
    const slow = await get(s.origin, "/assets/icons/favicon.svg");
    assert.equal(slow.status, 200);
    assert.ok(slow.ms >= 290, `answered after ${slow.ms} ms`);

    // A hanging origin: the request is logged as hung, the edge still answers.
    await s.client.set({ origin: "hang", originDelayMs: 0 });
    const { last } = await s.client.log();
    const hung = new Promise((resolve) => {
      const req = https.get(new URL("/", s.origin), { ca, agent: false }, () => resolve("answered"));
      req.on("error", () => resolve("closed"));
      setTimeout(() => {
        req.destroy();
      }, 1000);
    });
    const entry = await s.client.waitForRequest({ path: "/", since: last });
    assert.equal(entry.method, "GET");
    assert.equal((await s.client.log({ since: last, path: "/" })).requests[0].outcome, "hung");
    assert.equal((await get(s.origin, "/cdn-cgi/trace")).status, 200);
    assert.equal(await hung, "closed");

    await assert.rejects(s.client.set({ origin: "sideways" }), /400/);
    await assert.rejects(s.client.set({ nonsense: 1 }), /400/);
    const { origin, edge, probeStatus, originDelayMs, edgeDelayMs } = await s.client.reset();
    assert.deepEqual(
      { origin, edge, probeStatus, originDelayMs, edgeDelayMs },
      { origin: "up", edge: "up", probeStatus: 200, originDelayMs: 0, edgeDelayMs: 0 },
    );
    assert.deepEqual((await s.client.log()).requests, []);
  });

  test("request log and waiting for a request", async () => {
    const { last } = await s.client.log();
    const waiting = s.client.waitForRequest({ path: "/api/x", method: "POST", since: last }, 20000);
    await get(s.origin, "/api/x"); // a GET does not match
    await new Promise((resolve) => {
      const req = https.request(new URL("/api/x", s.origin), { method: "POST", ca, agent: false, headers: { "x-desktop-device": "d1" } }, (res) => {
        res.resume();
        res.on("end", resolve);
      });
      req.on("error", resolve);
      req.end("{}");
    });
    const entry = await waiting;
    assert.equal(entry.method, "POST");
    assert.equal(entry.headers["x-desktop-device"], "d1");
    const log = await s.client.log({ since: last, prefix: "/api/" });
    assert.deepEqual(log.requests.map((r) => [r.method, r.status]), [["GET", 404], ["POST", 404]]);
    await assert.rejects(s.client.waitForRequest({ path: "/never", since: log.last }, 200), /408/);
  });
});

describe("stand-in in process", () => {
  test("route modules, added routes and kinds follow the switches", async (t) => {
    const dir = mkdtempSync(path.join(tmpdir(), "standin-"));
    t.after(() => rmSync(dir, { recursive: true, force: true }));
    const mod = path.join(dir, "extra.js");
    writeFileSync(
      mod,
      `export function registerRoutes(app) {
         app.defineState("extraCount", 0, (v) => Number.isInteger(v));
         app.get(/^\\/items\\/(?<id>\\d+)$/, (req, res, ctx) => app.sendJson(res, 200, { id: ctx.params.id, n: ctx.state.extraCount }));
         app.controlRoute("GET", "extra", (req, res) => app.sendJson(res, 200, { ok: true }));
       }\n`,
    );
    const s = await startStandIn({ modules: ["site.js", mod] });
    t.after(() => s.close());
    s.addRoutes((app) => {
      app.post("/echo", (req, res, ctx) => app.sendJson(res, 200, ctx.json()));
      app.get("/", (req, res) => app.send(res, 200, "replaced")); // later routes win
      app.get("/edge-thing", (req, res) => app.send(res, 200, "edge"), { kind: "edge" });
    });
    s.control.set({ extraCount: 3 });
    assert.deepEqual(JSON.parse((await get(s.origin, "/items/42")).body), { id: "42", n: 3 });
    assert.equal((await get(s.origin, "/")).body, "replaced");
    assert.throws(() => s.control.set({ extraCount: "x" }), /bad value/);

    s.control.set({ origin: "down" });
    assert.equal((await get(s.origin, "/items/1")).error, "ECONNRESET");
    assert.equal((await get(s.origin, "/edge-thing")).status, 200);
    assert.equal((await get(s.origin, "/__control/extra")).status, 200, "control routes ignore the switches");
    s.control.set({ edge: "down" });
    assert.equal((await get(s.origin, "/edge-thing")).error, "ECONNRESET");
    assert.equal((await get(s.origin, "/__control/state")).status, 200);
    assert.deepEqual(
      s.control.log({ path: "/items/1" }).map((e) => e.outcome),
      ["dropped"],
    );
    const seen = s.control.waitForRequest({ path: "/later" }, 20000);
    s.control.set({ origin: "up", edge: "up" });
    await get(s.origin, "/later");
    assert.equal((await seen).path, "/later");
  });
});
