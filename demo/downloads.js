// Downloads offered by the stand-in, and a small page that starts them when a
// test asks, the way the live application's links do (the navigation turns
// into a download).
//
//   GET /descargas/                 page that runs /descargas/driver.js
//   GET /descargas/driver.js        long-polls /descargas/siguiente and goes
//                                   to the URL it answers with
//   GET /descargas/siguiente        answers {"url": ...} once the switch
//                                   `nextDownload` holds a path (and clears
//                                   it), or 204 after a while
//   GET /descargas/informe.pdf      a small PDF, as an attachment
//   GET /descargas/cortada.pdf      promises 256 KiB, sends 16 KiB, then drops
//                                   the connection
//
// Switch: nextDownload (null or a path starting with "/").

const PDF = Buffer.from(
  "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n" +
    "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n" +
    "trailer << /Root 1 0 R >>\n" +
    "% Informe de prueba del servicio local.\n".repeat(200) +
    "%%EOF\n",
  "latin1",
);

const PAGE = `<!doctype html>
<html lang="es">
<head>
<meta charset="utf-8">
<title>Veltrana · Descargas</title>
<script src="/descargas/driver.js" defer></script>
</head>
<body>
<main>
<h1>Descargas</h1>
<p><a href="/descargas/informe.pdf">informe.pdf</a></p>
</main>
</body>
</html>
`;

const DRIVER = `// Asks the stand-in what to download next and goes there.
(async () => {
  for (;;) {
    try {
      const res = await fetch("/descargas/siguiente", { cache: "no-store" });
      if (res.status === 200) {
        const { url } = await res.json();
        location.href = url;
        // Going to a download leaves this page in place: keep asking.
      }
    } catch {
      await new Promise((r) => setTimeout(r, 500));
    }
  }
})();
`;

const POLL_MS = 50;
const LONG_POLL_MS = 20000;

export function registerRoutes(app) {
  app.defineState("nextDownload", null, (v) => v === null || (typeof v === "string" && v.startsWith("/")));

  const headers = (type) => ({ "content-type": type, "cache-control": "no-store" });

  app.get("/descargas/", (req, res) =>
    app.send(res, 200, PAGE, {
      ...headers("text/html; charset=utf-8"),
      "content-security-policy": "default-src 'self'; script-src 'self'",
    }),
  );
  app.get("/descargas/driver.js", (req, res) => app.send(res, 200, DRIVER, headers("text/javascript; charset=utf-8")));

  app.get("/descargas/siguiente", async (req, res, ctx) => {
    const end = Date.now() + LONG_POLL_MS;
    while (Date.now() < end && !res.destroyed) {
      const next = ctx.state.nextDownload;
      if (next) {
        ctx.state.nextDownload = null;
        app.sendJson(res, 200, { url: next });
        return;
      }
      await new Promise((r) => setTimeout(r, POLL_MS));
    }
    app.send(res, 204, "");
  });

  app.get("/descargas/informe.pdf", (req, res) =>
    app.send(res, 200, PDF, {
      ...headers("application/pdf"),
      "content-disposition": 'attachment; filename="informe.pdf"',
    }),
  );

  app.get("/descargas/cortada.pdf", (req, res) => {
    res.writeHead(200, {
      ...headers("application/pdf"),
      "content-disposition": 'attachment; filename="cortada.pdf"',
      "content-length": 256 * 1024,
    });
    res.write(Buffer.alloc(16 * 1024, "%"));
    // Let the first bytes reach the client, then break the transfer off.
    setTimeout(() => req.socket.destroy(), 300);
  });
}

export const INFORME_PDF = PDF;
