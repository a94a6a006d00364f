// Pages of the live application that lead out of it: a link to another site,
// mail and phone links, links that ask for a new window, script that opens
// one, and frames of other origins. Open https://localhost:47443/__nav/ in the
// program to try them by hand; the whole-program tests drive them.
//
//   GET /__nav/                      a list of the cases
//   GET /__nav/page?link=URL[&target=T]
//                                    one link to URL that fills the window; URL
//                                    "blob" is a blob: page the page makes
//   GET /__nav/page?inflight=URL     one link to URL that fills the window; a
//                                    click also starts a slow fetch and a page
//                                    API call, each reported once settled
//   GET /__nav/page?open=URL|blob    one button that fills the window and calls
//                                    window.open(URL), or opens a small blob: page
//   GET /__nav/page?frame=URL...     the given URLs in frames (repeatable), the
//                                    first one filling the window
//   GET /__nav/redirect?to=URL       302 to URL
//   GET /__nav/slow                  answers "lento" once `navHold` is off
//   GET /__nav/settled?what=W&outcome=O
//                                    how an in-flight request settled
//   GET /__nav/pixel                 204; blob: pages ask for it once shown
//   GET /__nav/beat?id=ID&at=PATH    what every page above sends about every
//                                    150 ms while it is shown; answers {next}
//
// Switch `navNext` (a path or null): the next beat of any page answers it once
// (then it goes back to null), and the page goes there by itself, the way the
// live application moves between its own pages. Switch `navHold` (boolean)
// keeps /__nav/slow from answering while on.

const FRAME_HOSTS = "https://localhost:* https://127.0.0.1:*";
const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self'; " +
  `img-src 'self' data: ${FRAME_HOSTS}; frame-src 'self' data: ${FRAME_HOSTS}; connect-src 'self' veltrana://ipc`;

const HTML_HEADERS = {
  "content-type": "text/html; charset=utf-8",
  "cache-control": "no-store",
  "content-security-policy": CSP,
};

const escape = (s) =>
  String(s).replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);

function page(title, body) {
  return `<!doctype html>
<html lang="es">
<head>
<meta charset="utf-8">
<title>${escape(title)}</title>
<link rel="stylesheet" href="/__nav/page.css">
<script src="/__nav/page.js" defer></script>
</head>
<body>
${body}
</body>
</html>
`;
}

const CSS = `html, body { margin: 0; height: 100%; font-family: sans-serif; }
.fill { position: fixed; inset: 0; display: flex; align-items: center; justify-content: center;
  font-size: 28px; border: 0; background: #e9f7f0; color: #0d100e; text-decoration: none; cursor: pointer; }
.frames { display: flex; flex-wrap: wrap; gap: 8px; padding: 8px; }
.frames iframe { width: 380px; height: 220px; border: 1px solid #999; }
.frames iframe:first-child { position: fixed; inset: 0; width: 100%; height: 100%; border: 0; }
ul { line-height: 2; }
`;

// Heartbeat, the one-shot move to the next page, and the window.open button.
const JS = `"use strict";
const id = crypto.randomUUID();
const here = location.pathname + location.search;
async function beat() {
  try {
    const r = await fetch("/__nav/beat?id=" + id + "&at=" + encodeURIComponent(here), { cache: "no-store" });
    const { next } = await r.json();
    if (next && next !== here) {
      location.href = next;
      return;
    }
  } catch {}
  setTimeout(beat, 150);
}
beat();
// A blob: page of this origin, with the pages' style sheet (and, if asked,
// their script: it beats and moves on like them).
const blobPage = (title, body, script = false) =>
  URL.createObjectURL(new Blob(["<!doctype html><title>" + title + "</title>" +
    '<base href="' + location.origin + '/"><link rel="stylesheet" href="/__nav/page.css">' +
    (script ? '<script src="/__nav/page.js" defer></script>' : "") + body], { type: "text/html" }));
const button = document.querySelector("button[data-open]");
if (button) {
  button.addEventListener("click", () => {
    let url = button.dataset.open;
    if (url === "blob") {
      // A window of its own, with one link back to the service that fills it.
      url = blobPage("Ventana aparte",
        '<a class="fill" href="/__nav/page?desde=ventana">Página blob abierta en una ventana nueva</a>');
    }
    window.open(url);
  });
}
const link = document.querySelector("a[data-blob]");
if (link) {
  link.href = blobPage("Blob del servicio",
    '<p>Página blob del servicio</p><img alt="" src="/__nav/pixel?blob-del-servicio">', true);
}
const settled = (what, outcome) =>
  fetch("/__nav/settled?" + new URLSearchParams({ what, outcome }), { cache: "no-store" }).catch(() => {});
const inflight = document.querySelector("a[data-inflight]");
if (inflight) {
  inflight.addEventListener("click", () => {
    fetch("/__nav/slow", { cache: "no-store" }).then((r) => r.text()).then(
      (text) => settled("fetch", "ok " + text), (e) => settled("fetch", "error " + e));
    window.veltranaDesktop.invoke("desktop_info", {}).then(
      (info) => settled("api", "ok " + info.os), (e) => settled("api", "error " + e));
  });
}
`;

const CASES = [
  ["Otro sitio", "/__nav/page?link=" + encodeURIComponent("https://example.com/")],
  ["Correo", "/__nav/page?link=" + encodeURIComponent("mailto:soporte@example.com")],
  ["Teléfono", "/__nav/page?link=" + encodeURIComponent("tel:+5491112345678")],
  ["Pestaña nueva del servicio", "/__nav/page?target=_blank&link=" + encodeURIComponent("/__nav/")],
  ["window.open a otro sitio", "/__nav/page?open=" + encodeURIComponent("https://example.com/")],
  ["window.open de un blob", "/__nav/page?open=blob"],
  ["Marco de otro sitio", "/__nav/page?frame=" + encodeURIComponent("https://example.com/")],
];

export function registerRoutes(app) {
  app.defineState("navNext", null, (v) => v === null || (typeof v === "string" && v.startsWith("/")));
  app.defineState("navHold", false, (v) => typeof v === "boolean");

  app.get("/__nav/", (req, res) => {
    const items = CASES.map(([label, href]) => `<li><a href="${escape(href)}">${escape(label)}</a></li>`).join("\n");
    app.send(res, 200, page("Salidas", `<h1>Salidas de la aplicación</h1>\n<ul>\n${items}\n</ul>`), HTML_HEADERS);
  });

  app.get("/__nav/page", (req, res, ctx) => {
    const q = ctx.query;
    let body;
    if (q.get("link") === "blob") {
      body = `<a id="go" class="fill" data-blob href="#">Seguir el enlace</a>`;
    } else if (q.has("link")) {
      const target = q.get("target") ? ` target="${escape(q.get("target"))}"` : "";
      body = `<a id="go" class="fill" href="${escape(q.get("link"))}"${target}>Seguir el enlace</a>`;
    } else if (q.has("inflight")) {
      body = `<a id="go" class="fill" data-inflight href="${escape(q.get("inflight"))}">Seguir el enlace</a>`;
    } else if (q.has("open")) {
      body = `<button id="go" class="fill" type="button" data-open="${escape(q.get("open"))}">Abrir ventana</button>`;
    } else if (q.has("frame")) {
      const frames = q.getAll("frame").map((src) => `<iframe src="${escape(src)}"></iframe>`).join("\n");
      body = `<h1>Marcos</h1>\n<div class="frames">\n${frames}\n</div>`;
    } else {
      body = "<h1>Página del servicio</h1>";
    }
    app.send(res, 200, page("Veltrana · Salidas", body), HTML_HEADERS);
  });

  app.get("/__nav/page.js", (req, res) =>
    app.send(res, 200, JS, { "content-type": "text/javascript; charset=utf-8", "cache-control": "no-store" }),
  );
  app.get("/__nav/page.css", (req, res) =>
    app.send(res, 200, CSS, { "content-type": "text/css; charset=utf-8", "cache-control": "no-store" }),
  );

  app.get("/__nav/redirect", (req, res, ctx) =>
    app.send(res, 302, "", { location: ctx.query.get("to") ?? "/", "cache-control": "no-store" }),
  );

  app.get("/__nav/slow", async (req, res, ctx) => {
    while (ctx.state.navHold) await new Promise((r) => setTimeout(r, 50));
    app.send(res, 200, "lento", { "content-type": "text/plain; charset=utf-8", "cache-control": "no-store" });
  });
  app.get("/__nav/settled", (req, res) => app.send(res, 204, "", { "cache-control": "no-store" }));
  app.get("/__nav/pixel", (req, res) => app.send(res, 204, "", { "cache-control": "no-store" }));

  app.get("/__nav/beat", (req, res, ctx) => {
    const next = ctx.state.navNext;
    if (next !== null) ctx.state.navNext = null;
    app.sendJson(res, 200, { next });
  });
}
