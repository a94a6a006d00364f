// The start-up page in Chromium, served like the shell serves it (own origin,
// the local pages' policy with a fresh style nonce) against the local stand-in
// of the service. Page timers run on Playwright's clock, paused, so waits are
// stepped explicitly; only the network is real.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, beforeEach, describe, test } from "node:test";
import { launchBrowser, until } from "../support/browser.mjs";
import { serveLoader } from "../support/loader.mjs";
import { ROOT, startStandIn } from "../support/standin.mjs";

const ARTIFACTS = path.join(ROOT, "tests", "artifacts");
const T0 = Date.parse("2026-03-02T09:00:00Z");
const PROBE_PATH = "/assets/icons/favicon.svg";
const EDGE_PATH = "/cdn-cgi/trace";

const NET = {
  title: "Sin conexión",
  msg: "No pudimos abrir Veltrana. Revisá que la computadora tenga internet y volvé a intentar.",
};
const SRV = {
  title: "Estamos en mantenimiento",
  msg:
    "La computadora tiene internet, pero el servidor de Veltrana no responde: lo estamos actualizando o " +
    "reiniciando. Tus anuncios siguen en los exchanges. La app se abre sola apenas vuelva.",
};
const WAIT_NET = "Apenas vuelva la conexión, la app se abre sola.";
const SEARCHING = "Buscando conexión…";
const countdown = (s) => `Reintentamos solos en ${s} s.`;

let browser;
let standIn;
let loader;

before(async () => {
  standIn = await startStandIn();
  loader = await serveLoader({ serviceOrigin: standIn.origin });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await loader?.close();
  await standIn?.close();
});

beforeEach(() => {
  standIn.control.reset();
});

// What the page shows, read in one go.
function snapshot(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const shown = (el) => !!el && !el.hidden && getComputedStyle(el).display !== "none";
    return {
      url: location.href,
      title: document.title,
      loading: shown($("loading")),
      offline: shown($("offline")),
      offTitle: $("offTitle")?.textContent,
      offMsg: $("offMsg")?.textContent,
      button: $("retry")?.textContent,
      // Busy: inert but focusable, never disabled (that would drop the focus).
      busy: $("retry")?.getAttribute("aria-disabled") === "true",
      disabled: $("retry")?.disabled,
      focused: document.activeElement?.id || null,
      hint: $("hint")?.textContent,
    };
  });
}

// Opens the start-up page in a fresh context with the clock paused at T0.
// Collects the page's requests to the service and every policy violation.
async function openLoader(t, { offline = false, noAbort = false, colorScheme = "light", search = "" } = {}) {
  const context = await browser.newContext({
    ignoreHTTPSErrors: true,
    colorScheme,
    viewport: { width: 640, height: 720 },
  });
  const page = await context.newPage();
  const requests = [];
  const violations = [];
  const shownOffline = [];
  const settled = []; // the page's fetches that ended: { path, ok }
  const announced = []; // what was inserted into the live region, in order; "in place: …" for changed text
  page.on("request", (r) => {
    if (r.url().startsWith(standIn.origin)) requests.push(new URL(r.url()));
  });
  page.on("console", (m) => {
    if (/Content Security Policy/i.test(m.text())) violations.push(m.text());
  });
  await context.exposeBinding("__report", (_src, kind, what) =>
    ({ violation: violations, offline: shownOffline, fetch: settled, announce: announced })[kind].push(what),
  );
  await context.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) =>
      window.__report("violation", `${e.violatedDirective} ${e.blockedURI} ${e.sourceFile}:${e.lineNumber}`),
    );
    // Reports when each fetch of the page ends, before the page's own handlers
    // run, so that the test moves the clock only once the network has spoken.
    const realFetch = window.fetch;
    window.fetch = function (url, init) {
      const p = realFetch.call(this, url, init);
      const path = new URL(url, location.href).pathname;
      p.then(
        () => window.__report("fetch", { path, ok: true }),
        () => window.__report("fetch", { path, ok: false }),
      );
      return p;
    };
    // Reports every time the offline section is shown.
    document.addEventListener("DOMContentLoaded", () => {
      const off = document.getElementById("offline");
      if (!off) return;
      new MutationObserver(() => {
        if (!off.hidden) window.__report("offline", document.title);
      }).observe(off, { attributes: true, attributeFilter: ["hidden"] });
    });
    // Reports every element inserted into the live region, and any text
    // changed in place there (which WebKitGTK would not announce); watched
    // from the start, since the script may speak before the document is loaded.
    new MutationObserver((records) => {
      for (const r of records) {
        const inSay = (n) => !!n?.parentElement?.closest("#say");
        if (r.type === "characterData" && inSay(r.target)) window.__report("announce", `in place: ${r.target.data}`);
        for (const n of r.addedNodes) {
          if (inSay(n)) window.__report("announce", n.nodeType === 1 ? n.textContent : `in place: ${n.data}`);
        }
      }
    }).observe(document, { childList: true, characterData: true, subtree: true });
  });
  if (noAbort) {
    await context.addInitScript(() => {
      delete window.AbortController;
    });
  }
  await page.clock.install({ time: T0 });
  await page.clock.pauseAt(T0 + 1000);
  t.after(async () => {
    await context.close();
    assert.deepEqual(violations, [], "no content-security policy violations");
  });
  if (offline) {
    // Start with the network gone: the document comes over the network as
    // usual (a document fulfilled by Playwright would count as a public page,
    // which Chromium then bars from loopback), but the network goes away
    // before loader.js runs, which is then handed over like the shell does.
    let release;
    const gate = new Promise((resolve) => (release = resolve));
    let requested = false;
    const scriptUrl = `${loader.origin}/loader.js`;
    const hold = async (route) => {
      const response = await route.fetch();
      requested = true;
      await gate;
      await route.fulfill({ response });
    };
    await page.route(scriptUrl, hold);
    const navigation = page.goto(loader.url);
    await until(() => requested, { message: "loader.js requested" });
    await context.setOffline(true);
    release();
    await navigation;
    await page.unroute(scriptUrl, hold);
  } else {
    await page.goto(loader.url + search);
  }
  // The start-up page's own requests carry the time query (the live page also loads the icon).
  const mine = (p) => requests.filter((u) => u.pathname === p && u.search.startsWith("?t="));
  const probes = () => mine(PROBE_PATH);
  const edges = () => mine(EDGE_PATH);
  // Waits until n fetches of the given path have ended.
  const fetchesEnded = (p, n) =>
    until(() => settled.filter((f) => f.path === p).length >= n, { message: `${n} fetches of ${p} ended` });
  return { context, page, requests, probes, edges, shownOffline, announced, fetchesEnded };
}

// Waits until the snapshot has every listed property.
async function waitShows(page, expected, message) {
  let last;
  await until(
    async () => {
      last = await snapshot(page);
      return Object.entries(expected).every(([k, v]) => last[k] === v);
    },
    { message: message ?? `page showing ${JSON.stringify(expected)}` },
  ).catch((e) => {
    throw new Error(`${e.message}\nlast: ${JSON.stringify(last)}`);
  });
  return last;
}

const appUrl = () => `${standIn.origin}/`;
const waitForApp = (page) => until(() => page.url() === appUrl(), { message: "the live application" });

describe("start-up page", () => {
  test("service up: only the loading section, then the live application replacing the page", async (t) => {
    const { context, page, probes, edges, shownOffline } = await openLoader(t);
    await context.addCookies([{ name: "sid", value: "1", url: standIn.origin, sameSite: "None", secure: true }]);

    await waitForApp(page);
    assert.deepEqual(shownOffline, []);
    assert.equal(await page.title(), "Veltrana · Panel");
    assert.equal(await page.locator("#app").count(), 1);

    // One attempt: the probe and the edge check, each with the page's time as query.
    assert.equal(probes().length, 1);
    assert.equal(edges().length, 1);
    assert.equal(probes()[0].search, `?t=${T0 + 1000}`);
    assert.equal(edges()[0].search, `?t=${T0 + 1000}`);
    const [probe] = standIn.control.log({ path: PROBE_PATH });
    assert.equal(probe.headers["sec-fetch-mode"], "no-cors");
    assert.equal(probe.headers.cookie, undefined, "credentials are omitted");
    assert.equal(probe.headers["cache-control"], "no-cache", "the cache is bypassed");

    // History: the loader page was replaced; going back leaves the service's page
    // for the blank start page, never the loader.
    await page.goBack();
    assert.equal(page.url(), "about:blank");
  });

  test("while the probe is on its way: the page's structure, the mark and the opening text", async (t) => {
    standIn.control.set({ origin: "hang" });
    const { page, shownOffline } = await openLoader(t);
    const s = await snapshot(page);
    assert.deepEqual(
      { url: s.url, loading: s.loading, offline: s.offline, title: s.title },
      { url: loader.url, loading: true, offline: false, title: "Veltrana" },
    );
    const doc = await page.evaluate(() => {
      const card = document.querySelector("body > main.card");
      const attrs = (el) => Object.fromEntries([...el.attributes].map((a) => [a.name, a.value]));
      return {
        lang: document.documentElement.lang,
        charset: document.characterSet,
        viewport: document.querySelector('meta[name="viewport"]')?.content,
        cardChildren: [...card.children].map((el) => `${el.tagName.toLowerCase()}#${el.id}.${el.getAttribute("class") ?? ""}`),
        mark: attrs(card.querySelector("svg")),
        lines: [...card.querySelectorAll("svg polyline")].map((p) => [p.getAttribute("points"), p.getAttribute("stroke")]),
        loading: [...document.querySelectorAll("#loading > *")].map((el) => `${el.tagName}:${el.textContent}`),
        loadingLive: document.getElementById("loading").getAttribute("aria-live"),
        offline: [...document.querySelectorAll("#offline > *")].map((el) => `${el.tagName}#${el.id}`),
        retryType: document.getElementById("retry").type,
        retryDescribedBy: document.getElementById("retry").getAttribute("aria-describedby"),
        hintLive: document.getElementById("hint").getAttribute("aria-live"),
        hintClass: document.getElementById("hint").className,
        // The live region that announcements are inserted into: empty, after the card, out of sight.
        bodyChildren: [...document.body.children].map((el) => `${el.tagName.toLowerCase()}#${el.id}`),
        say: (() => {
          const say = document.getElementById("say");
          const r = say.getBoundingClientRect();
          return { live: say.getAttribute("aria-live"), children: say.childNodes.length, size: [r.width, r.height] };
        })(),
        styled: [...document.querySelectorAll("[style]")].length,
        scripts: [...document.scripts].map((sc) => sc.src.replace(location.origin, "")),
        lastInBody: document.body.lastElementChild.tagName,
      };
    });
    assert.deepEqual(doc, {
      lang: "es",
      charset: "UTF-8",
      viewport: "width=device-width, initial-scale=1",
      cardChildren: ["svg#.mark", "section#loading.loading", "section#offline."],
      mark: {
        class: "mark",
        "aria-hidden": "true",
        viewBox: "0 0 48 48",
        fill: "none",
        "stroke-width": "4.2",
        "stroke-linecap": "round",
        "stroke-linejoin": "round",
      },
      lines: [
        ["12.5,19 24,9 35.5,19", "#35d38a"],
        ["12.5,29 24,39 35.5,29", "#f2685f"],
      ],
      loading: ["H1:Veltrana", "P:Abriendo Veltrana…"],
      loadingLive: "polite",
      offline: ["H1#offTitle", "P#offMsg", "BUTTON#retry", "P#hint"],
      retryType: "button",
      // Focused, the button says why it is there: the failure's title and message.
      retryDescribedBy: "offTitle offMsg",
      // The countdown is no live region: its seconds are never announced.
      hintLive: null,
      hintClass: "hint",
      bodyChildren: ["main#", "div#say", "script#"],
      say: { live: "polite", children: 0, size: [1, 1] },
      styled: 0,
      scripts: ["/loader.js"],
      lastInBody: "SCRIPT",
    });
    assert.deepEqual(shownOffline, []);
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: path.join(ARTIFACTS, "loader-loading-light.png") });
  });

  test("a probe answered with an error status still opens the live application", async (t) => {
    standIn.control.set({ probeStatus: 503 });
    const { page, probes } = await openLoader(t);
    await waitForApp(page);
    assert.equal(probes().length, 1);
    assert.equal(standIn.control.log({ path: PROBE_PATH })[0].status, 503);
  });

  test("origin down, edge up: maintenance texts, then waits of 2, 5, 10, 20, 30, 30 s counted down to 1", async (t) => {
    standIn.control.set({ origin: "down" });
    const { page, probes } = await openLoader(t);
    await waitShows(page, {
      loading: false,
      offline: true,
      title: `${SRV.title} · Veltrana`,
      offTitle: SRV.title,
      offMsg: SRV.msg,
      button: "Reintentar",
      busy: false,
      disabled: false,
      hint: countdown(2),
    });
    for (const [i, wait] of [2, 5, 10, 20, 30, 30].entries()) {
      await waitShows(page, { hint: countdown(wait) }, `countdown from ${wait} after failure ${i + 1}`);
      assert.equal(probes().length, i + 1);
      for (let left = wait - 1; left >= 1; left--) {
        await page.clock.runFor(1000);
        assert.equal((await snapshot(page)).hint, countdown(left));
      }
      assert.equal(probes().length, i + 1, "no attempt before the wait is over");
      await page.clock.runFor(1000);
      await until(() => probes().length === i + 2, { message: `attempt ${i + 2}` });
    }
  });

  test("sent back after a failed live page: no probe, the edge check's texts, that failure's wait, then the app", async (t) => {
    // The window comes back with the number of failed returns in a row; the
    // service answering at once must not send the page straight back.
    for (const [search, edge, txt, wait] of [
      ["?vuelta=1", "up", SRV, 2],
      ["?vuelta=3", "down", NET, 10],
      ["?vuelta=9", "up", SRV, 30],
    ]) {
      standIn.control.reset();
      standIn.control.set({ edge });
      const { page, probes, edges } = await openLoader(t, { search });
      await waitShows(page, { offline: true, offTitle: txt.title, offMsg: txt.msg, hint: countdown(wait) }, search);
      assert.equal(edges().length, 1);
      standIn.control.set({ edge: "up" });
      await page.clock.runFor(wait * 1000 - 1);
      assert.equal(probes().length, 0, `${search}: no attempt before the wait is over`);
      await page.clock.runFor(1);
      await waitForApp(page);
      assert.equal(probes().length, 1);
    }
  });

  test("sent back while waking a page that slept: opens that page of the service once it answers, never another site", async (t) => {
    for (const [abrir, opens] of [
      ["/cuenta/ajustes?pestania=2#datos", "/cuenta/ajustes?pestania=2#datos"],
      ["/", "/"],
      // Not a path of the service: "/" instead.
      ["//otro.example/x", "/"],
      ["/\\otro.example/x", "/"],
      ["https://otro.example/", "/"],
      ["javascript:alert(1)", "/"],
    ]) {
      standIn.control.reset();
      standIn.control.set({ origin: "down", edge: "up" });
      const { page } = await openLoader(t, { search: `?vuelta=1&abrir=${encodeURIComponent(abrir)}` });
      await waitShows(page, { offline: true, offTitle: SRV.title, hint: countdown(2) }, abrir);
      standIn.control.set({ origin: "up" });
      await page.clock.runFor(2000);
      await until(() => page.url() === `${standIn.origin}${opens}`, { message: `${abrir} opens ${opens}` });
    }
  });

  test("stopped after the page kept closing: says so, tries nothing by itself, the retry opens that page", async (t) => {
    const { page, probes, edges } = await openLoader(t, { search: `?caida=1&abrir=${encodeURIComponent("/panel?a=1")}` });
    const s = await waitShows(page, { offline: true });
    assert.deepEqual(
      { title: s.title, offTitle: s.offTitle, offMsg: s.offMsg, button: s.button, hint: s.hint },
      {
        title: "Veltrana se cerró varias veces · Veltrana",
        offTitle: "Veltrana se cerró varias veces",
        offMsg: "La página de Veltrana se cerró varias veces seguidas. Hacé clic en Reintentar para abrirla de nuevo.",
        button: "Reintentar",
        hint: "",
      },
    );
    await page.clock.runFor(120_000);
    assert.equal(probes().length + edges().length, 0, "no attempt without the user");
    await page.click("#retry");
    await until(() => page.url() === `${standIn.origin}/panel?a=1`, { message: "the page that closed" });
  });

  test("start while offline: waits for the network without a countdown; coming online opens the app", async (t) => {
    const { context, page, probes, announced } = await openLoader(t, { offline: true });
    const s = await waitShows(page, { offline: true });
    assert.deepEqual(announced, [`${NET.title}. ${NET.msg} ${WAIT_NET}`]);
    assert.deepEqual(s, {
      url: loader.url,
      title: `${NET.title} · Veltrana`,
      loading: false,
      offline: true,
      offTitle: NET.title,
      offMsg: NET.msg,
      button: "Reintentar",
      busy: false,
      disabled: false,
      focused: null,
      hint: WAIT_NET,
    });
    await page.clock.runFor(120_000);
    assert.equal((await snapshot(page)).hint, WAIT_NET);
    assert.equal(probes().length, 0);
    assert.equal(announced.length, 1, "said once");

    await context.setOffline(false);
    await waitForApp(page);
    assert.equal(probes().length, 1);
  });

  test("offline during a countdown stops it; online starts an attempt at once, shown as connecting", async (t) => {
    standIn.control.set({ origin: "down" });
    const { context, page, probes, announced, fetchesEnded } = await openLoader(t);
    await waitShows(page, { offTitle: SRV.title, hint: countdown(2) });

    await context.setOffline(true);
    await waitShows(page, { hint: WAIT_NET, button: "Reintentar", busy: false });
    assert.deepEqual(announced, [`${SRV.title}. ${SRV.msg} ${countdown(2)}`, WAIT_NET]);
    await page.clock.runFor(60_000);
    assert.equal((await snapshot(page)).hint, WAIT_NET);
    assert.equal(probes().length, 1);

    // The origin now takes its time: the attempt stays in flight.
    standIn.control.set({ origin: "hang" });
    await context.setOffline(false);
    await until(() => probes().length === 2, { message: "an attempt on online" });
    const s = await waitShows(page, { button: "Conectando…", busy: true, disabled: false, hint: SEARCHING });
    assert.equal(s.offTitle, SRV.title, "the last failure's texts stay");
    await fetchesEnded(EDGE_PATH, 2);

    // The probe gives up after 8 s and is aborted; the edge answered: maintenance again, next wait 5 s.
    await page.clock.runFor(7999);
    assert.equal((await snapshot(page)).button, "Conectando…");
    await page.clock.runFor(1);
    await waitShows(page, { offTitle: SRV.title, button: "Reintentar", busy: false, hint: countdown(5) });
    await until(() => standIn.control.log({ path: PROBE_PATH }).at(-1).outcome === "aborted", {
      message: "the timed-out probe aborted",
    });

    standIn.control.set({ origin: "up" });
    await page.click("#retry");
    await waitForApp(page);
  });

  test("two quick clicks, or online during an attempt, start one attempt; a failed retry moves the schedule on", async (t) => {
    standIn.control.set({ origin: "down" });
    const { page, probes, fetchesEnded } = await openLoader(t);
    await waitShows(page, { hint: countdown(2) });

    standIn.control.set({ origin: "hang" });
    await page.dblclick("#retry");
    await waitShows(page, { button: "Conectando…", busy: true, disabled: false });
    // The busy button still takes clicks, Enter and Space; they, and an
    // "online" event, do nothing while the attempt is in flight.
    // (Playwright takes aria-disabled for disabled: the click is forced.)
    await page.click("#retry", { force: true });
    await page.keyboard.press("Enter");
    await page.keyboard.press("Space");
    await page.evaluate(() => {
      document.getElementById("retry").click();
      window.dispatchEvent(new Event("online"));
    });
    await fetchesEnded(EDGE_PATH, 2);
    await page.clock.runFor(8000);
    await waitShows(page, { button: "Reintentar", offTitle: SRV.title, hint: countdown(5) });
    assert.equal(probes().length, 2);
  });

  test("without abort controllers the guard timers still end the waits at 8000 and 5000 ms", async (t) => {
    standIn.control.set({ origin: "hang" });
    const { page, fetchesEnded } = await openLoader(t, { noAbort: true });
    assert.equal(await page.evaluate(() => typeof AbortController), "undefined");
    await fetchesEnded(EDGE_PATH, 1);
    await page.clock.runFor(7999);
    assert.equal((await snapshot(page)).loading, true);
    await page.clock.runFor(1);
    await waitShows(page, { offTitle: SRV.title, hint: countdown(2) });

    // Origin refusing, edge silent: the attempt ends when the edge check gives up.
    standIn.control.set({ origin: "down", edge: "hang" });
    await page.click("#retry");
    await waitShows(page, { button: "Conectando…" });
    await fetchesEnded(PROBE_PATH, 1); // the first probe never ends: this is the refused one
    await page.clock.runFor(4999);
    assert.equal((await snapshot(page)).button, "Conectando…");
    await page.clock.runFor(1);
    await waitShows(page, { offTitle: NET.title, offMsg: NET.msg, title: `${NET.title} · Veltrana`, hint: countdown(5) });
  });

  test("keyboard: «Reintentar» keeps the focus across an automatic retry, Enter and Space; each change said once", async (t) => {
    standIn.control.set({ origin: "down" });
    const { page, probes, announced, fetchesEnded } = await openLoader(t);
    await waitShows(page, { offTitle: SRV.title, hint: countdown(2) });
    await page.keyboard.press("Tab");
    await waitShows(page, { focused: "retry" });
    assert.equal(await page.evaluate(() => document.activeElement.matches(":focus-visible")), true);
    await page.clock.runFor(1000);
    assert.equal((await snapshot(page)).hint, countdown(1));

    // Each attempt hangs until the probe gives up, so the busy state can be looked at.
    standIn.control.set({ origin: "hang" });
    let edgesEnded = 1;
    const failAttempt = async (wait) => {
      await fetchesEnded(EDGE_PATH, ++edgesEnded);
      await page.clock.runFor(8000);
      await waitShows(page, { button: "Reintentar", busy: false, focused: "retry", hint: countdown(wait) });
    };
    const busyShown = async (n, how) => {
      await until(() => probes().length === n, { message: `attempt ${n} (${how})` });
      const s = await waitShows(page, { button: "Conectando…", busy: true, hint: SEARCHING }, `busy after ${how}`);
      assert.deepEqual({ focused: s.focused, disabled: s.disabled }, { focused: "retry", disabled: false }, how);
    };

    await page.clock.runFor(1000);
    await busyShown(2, "the automatic retry");
    // The default look of the busy button stays: faded, default cursor, no press.
    const look = await page.evaluate(() => {
      const cs = getComputedStyle(document.getElementById("retry"));
      return { opacity: cs.opacity, cursor: cs.cursor, outline: cs.outlineStyle };
    });
    assert.deepEqual(look, { opacity: "0.6", cursor: "default", outline: "solid" });
    await failAttempt(5);

    await page.keyboard.press("Enter");
    await busyShown(3, "Enter");
    await failAttempt(10);
    await page.keyboard.press("Space");
    await busyShown(4, "Space");
    await failAttempt(20);

    // Away and back with the keyboard: Tab reaches the button again.
    await page.keyboard.press("Shift+Tab");
    await waitShows(page, { focused: null });
    await page.keyboard.press("Tab");
    await waitShows(page, { focused: "retry" });

    const failure = (wait) => `${SRV.title}. ${SRV.msg} ${countdown(wait)}`;
    assert.deepEqual(announced, [
      failure(2),
      SEARCHING,
      failure(5),
      SEARCHING,
      failure(10),
      SEARCHING,
      failure(20),
    ]);
  });

  test("more contrast asked for: every text and the focus ring at 7:1 or more, light and dark, in every state", async (t) => {
    // The ratio of a text to what lies behind it, as painted: the colours of
    // the element and its first opaque background, faded together by the
    // opacity on the way up over the next background behind.
    const measure = (page) =>
      page.evaluate(() => {
        const rgb = (c) => c.match(/[\d.]+/g).map(Number);
        const opaque = (el) => rgb(getComputedStyle(el).backgroundColor)[3] !== 0;
        const mix = (a, b, k) => a.map((v, i) => k * v + (1 - k) * b[i]);
        const lum = (c) => {
          const [r, g, b] = c.slice(0, 3).map((v) => {
            const s = v / 255;
            return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
          });
          return 0.2126 * r + 0.7152 * g + 0.0722 * b;
        };
        const ratio = (a, b) => {
          const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
          return Math.round(((hi + 0.05) / (lo + 0.05)) * 100) / 100;
        };
        // [colour behind, fade] for something painted on el.
        const behind = (el) => {
          let fade = 1;
          let at = el;
          for (; !opaque(at); at = at.parentElement) fade *= Number(getComputedStyle(at).opacity);
          fade *= Number(getComputedStyle(at).opacity);
          const bg = rgb(getComputedStyle(at).backgroundColor);
          if (fade === 1) return [bg, 1];
          let under = at.parentElement;
          while (!opaque(under)) under = under.parentElement;
          return [bg, fade, rgb(getComputedStyle(under).backgroundColor)];
        };
        const painted = (el, colour) => {
          const [bg, fade, under] = behind(el);
          return fade === 1 ? [colour, bg] : [mix(colour, under, fade), mix(bg, under, fade)];
        };
        const out = {};
        const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
        for (let n = walk.nextNode(); n; n = walk.nextNode()) {
          const el = n.parentElement;
          if (!n.data.trim() || !el.checkVisibility() || el.closest(".say")) continue;
          out[el.id || el.tagName.toLowerCase()] = ratio(...painted(el, rgb(getComputedStyle(el).color)));
        }
        const retry = document.getElementById("retry");
        if (document.activeElement === retry && retry.matches(":focus-visible")) {
          // The ring lies outside the button, on the card, faded with the button.
          const [colour] = painted(retry, rgb(getComputedStyle(retry).outlineColor));
          out.ring = ratio(colour, painted(retry.parentElement, [0, 0, 0])[1]);
        }
        return out;
      });

    const figures = {};
    for (const colorScheme of ["light", "dark"]) {
      standIn.control.set({ origin: "hang", edge: "up" });
      const { page, fetchesEnded } = await openLoader(t, { colorScheme });
      await page.emulateMedia({ contrast: "more" });
      const states = { opening: await measure(page) };
      await fetchesEnded(EDGE_PATH, 1);
      await page.clock.runFor(8000);
      await waitShows(page, { offTitle: SRV.title, hint: countdown(2) });
      states.waiting = await measure(page);
      await page.keyboard.press("Tab");
      await waitShows(page, { focused: "retry" });
      states.focused = await measure(page);
      await page.clock.runFor(2000);
      await waitShows(page, { busy: true, focused: "retry" });
      states.busy = await measure(page);
      assert.deepEqual(Object.keys(states.opening), ["h1", "p"]);
      assert.deepEqual(Object.keys(states.busy), ["offTitle", "offMsg", "retry", "hint", "ring"]);
      for (const [state, ratios] of Object.entries(states)) {
        for (const [what, r] of Object.entries(ratios)) {
          assert.ok(r >= 7, `${colorScheme}, ${state}: ${what} at ${r}:1`);
          figures[`${colorScheme} ${what}`] = Math.min(figures[`${colorScheme} ${what}`] ?? Infinity, r);
        }
      }
      await page.screenshot({ path: path.join(ARTIFACTS, `loader-more-contrast-${colorScheme}.png`) });
    }
    t.diagnostic(`lowest ratios: ${JSON.stringify(figures)}`);
  });

  test("look: both colour schemes follow the system, offline section showing", async (t) => {
    mkdirSync(ARTIFACTS, { recursive: true });
    const expected = {
      light: { bg: "rgb(244, 244, 240)", card: "rgb(255, 255, 255)", button: "rgb(19, 138, 85)", fg: "rgb(22, 26, 23)" },
      dark: { bg: "rgb(13, 16, 14)", card: "rgb(21, 26, 22)", button: "rgb(53, 211, 138)", fg: "rgb(232, 236, 233)" },
    };
    for (const scheme of ["light", "dark"]) {
      standIn.control.set({ origin: "down" });
      const { page } = await openLoader(t, { colorScheme: scheme });
      await waitShows(page, { offTitle: SRV.title, hint: countdown(2) });
      const look = await page.evaluate(() => {
        const cs = (sel) => getComputedStyle(document.querySelector(sel));
        const mark = document.querySelector(".mark").getBoundingClientRect();
        const card = document.querySelector(".card").getBoundingClientRect();
        return {
          bg: cs("body").backgroundColor,
          card: cs(".card").backgroundColor,
          button: cs("#retry").backgroundColor,
          fg: cs("h1#offTitle").color,
          mark: [mark.width, mark.height],
          cardWidth: card.width,
          loadingDisplay: cs("#loading").display,
        };
      });
      assert.deepEqual(
        { bg: look.bg, card: look.card, button: look.button, fg: look.fg },
        expected[scheme],
        `${scheme} colours`,
      );
      assert.deepEqual(look.mark, [64, 64]);
      assert.equal(look.cardWidth, 380);
      assert.equal(look.loadingDisplay, "none");
      await page.screenshot({ path: path.join(ARTIFACTS, `loader-offline-${scheme}.png`) });
    }
  });
});
