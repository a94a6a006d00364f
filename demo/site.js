// The stand-in's copy of the live application's front door: the start page,
// the small static file that the start-up page probes, and the edge's trace
// endpoint (answered by the edge itself, so it follows only the edge switch).

const MARK_SVG =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 48" fill="none" stroke-width="4.2" ' +
  'stroke-linecap="round" stroke-linejoin="round"><rect width="48" height="48" rx="11" fill="#0d100e"/>' +
  '<polyline points="12.5,19 24,9 35.5,19" stroke="#35d38a"/>' +
  '<polyline points="12.5,29 24,39 35.5,29" stroke="#f2685f"/></svg>\n';

export const APP_CSP =
  "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; " +
  "connect-src 'self' veltrana://ipc http://ipc.localhost; frame-ancestors 'none'";

const APP_HTML = `<!doctype html>
<html lang="es">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Veltrana · Panel</title>
<link rel="icon" href="/assets/icons/favicon.svg" type="image/svg+xml">
<link rel="stylesheet" href="/assets/app.css">
</head>
<body>
<main id="app" class="app">
<img class="logo" src="/assets/icons/favicon.svg" alt="" width="48" height="48">
<h1>Veltrana</h1>
<p>Tus anuncios, en un solo lugar.</p>
<p class="note">Servicio local de prueba.</p>
</main>
</body>
</html>
`;

const APP_CSS = `:root { color-scheme: light dark; font-family: sans-serif; }
body { margin: 0; min-height: 100vh; display: grid; place-items: center; }
.app { text-align: center; }
.logo { border-radius: 11px; }
.note { opacity: 0.6; font-size: 13px; }
`;

const HTML_HEADERS = {
  "content-type": "text/html; charset=utf-8",
  "cache-control": "no-store",
  "content-security-policy": APP_CSP,
  "x-content-type-options": "nosniff",
};

function traceText(req, ctx) {
  const now = Date.now();
  const tls = req.socket.getProtocol?.() ?? "TLSv1.3";
  return [
    "fl=29f1",
    `h=${(req.headers.host ?? "localhost").replace(/:\d+$/, "")}`,
    `ip=${req.socket.remoteAddress?.replace(/^::ffff:/, "") ?? "127.0.0.1"}`,
    `ts=${(now / 1000).toFixed(3)}`,
    "visit_scheme=https",
    `uag=${req.headers["user-agent"] ?? ""}`,
    "colo=EZE",
    "sliver=none",
    `http=http/${req.httpVersion}`,
    "loc=AR",
    `tls=${tls}`,
    "sni=plaintext",
    "warp=off",
    "gateway=off",
    "rbi=off",
    "kex=X25519",
    "",
  ].join("\n");
}

export function registerRoutes(app) {
  app.get("/", (req, res) => app.send(res, 200, APP_HTML, HTML_HEADERS));
  app.get("/assets/app.css", (req, res) =>
    app.send(res, 200, APP_CSS, { "content-type": "text/css; charset=utf-8", "cache-control": "no-store" }),
  );
  app.get("/assets/icons/favicon.svg", (req, res, ctx) => {
    const status = ctx.state.probeStatus;
    if (status !== 200) {
      app.send(res, status, `Error ${status}\n`, { "content-type": "text/plain; charset=utf-8", "cache-control": "no-store" });
      return;
    }
    app.send(res, 200, MARK_SVG, { "content-type": "image/svg+xml", "cache-control": "public, max-age=3600" });
  });
  app.get(
    "/cdn-cgi/trace",
    (req, res, ctx) =>
      app.send(res, 200, traceText(req, ctx), {
        "content-type": "text/plain; charset=utf-8",
        "cache-control": "no-store",
        "access-control-allow-origin": "*",
      }),
    { kind: "edge" },
  );
}
