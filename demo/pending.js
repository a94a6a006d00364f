// The stand-in's pending-alerts endpoint, GET /api/push/desktop/pending, with
// one queue of alerts per device.
//
// A request must carry X-Desktop-Device and X-Desktop-Secret. A device the
// stand-in does not know, a wrong secret or a missing header gets 401; a
// device marked gone gets 410. With the switch pending.autoRegister (on by
// default) an unknown device with both headers is registered on its first
// request with the secret it sent, as if the service had issued it.
//
// Each device may hold a script: answers used one per request before the
// queue is looked at. A step is {delayMs?, hang?, reset?, status?, body?,
// json?, stallBody?, times?}: wait delayMs first; hang never answers; reset
// drops the connection with a TCP reset; status/body/json answer with that
// (status defaults to 200, a missing body to json or {"items":[]}); with
// stallBody the status line, the headers and the first half of that body are
// sent and the rest never comes; a step with none of these answers from the
// queue after its delay. times repeats a step.
//
// Every logged request gets `conn` (a number per TLS connection, in order of
// first use), `device` and `http` (the HTTP version) in the stand-in's log.
//
// Control API (JSON bodies; `device` may be left out when one device is
// registered, or, for queue and sample, to reach every registered device):
//   POST   /__control/pending/devices   {device, secret}        register (empties its queue and script)
//   DELETE /__control/pending/devices?device=ID                  forget: its requests get 401 from then on
//   POST   /__control/pending/gone      {device}                answer 410 from then on
//   POST   /__control/pending/queue     {device?, items: [...]} append alerts to the queue
//   POST   /__control/pending/script    {device?, steps: [...]} replace the script
//   POST   /__control/pending/sample    {device?, kind}         queue sample alerts (kinds: GET .../samples)
//   GET    /__control/pending/samples                           the sample kinds
//   GET    /__control/pending                                   devices with queue lengths and scripts
//   POST   /__control/pending/reset                             forget every device
// The page /__pending lists the devices and queues sample alerts by hand.

const PENDING_PATH = "/api/push/desktop/pending";

// Realistic alerts of a small shop, some with a sound of the catalogue, some
// without (those bring the system's default sound).
export const SAMPLE_ALERTS = {
  pedido: {
    title: "Nuevo pedido #1043",
    body: "Mesa 7: 2 cafés con leche y 1 tostado de jamón y queso",
    sound: "veltrana_campana.wav",
  },
  pago: { title: "Pago recibido", body: "Transferencia de $ 18.500 de Lucía Fernández", sound: "veltrana_moneda.wav" },
  caja: { title: "Cierre de caja", body: "Turno mañana: $ 245.300 en 61 ventas", sound: "veltrana_caja.wav" },
  stock: { title: "Stock bajo", body: "Quedan 3 unidades de «Yerba mate 1 kg»", sound: "veltrana_alerta.wav" },
  reserva: { title: "Nueva reserva", body: "Sábado 21:30 · 4 personas · a nombre de Martín", sound: "veltrana_pulso.wav" },
  heladera: { title: "Alarma de temperatura", body: "La heladera 2 marca 9 °C desde hace 15 minutos", sound: "veltrana_sirena.wav" },
  mensaje: { title: "Mensaje de un cliente", body: "Hola, ¿hacen envíos a Quilmes?" },
  sin_titulo: { body: "Se actualizó la lista de precios de bebidas" },
};
const SAMPLE_LABELS = {
  pedido: "Pedido nuevo (campana)",
  pago: "Pago recibido (moneda)",
  caja: "Cierre de caja (caja)",
  stock: "Stock bajo (alerta)",
  reserva: "Reserva (pulso)",
  heladera: "Alarma de temperatura (sirena)",
  mensaje: "Mensaje de un cliente (sonido del sistema)",
  sin_titulo: "Aviso sin título (sonido del sistema)",
  tanda: "Tanda de 12 avisos (5 y un resumen)",
};

function sampleItems(kind) {
  if (kind === "tanda") {
    const keys = Object.keys(SAMPLE_ALERTS);
    return Array.from({ length: 12 }, (_, i) => {
      const a = SAMPLE_ALERTS[keys[i % keys.length]];
      return { ...a, title: a.title ? `${a.title} (${i + 1}/12)` : undefined };
    });
  }
  const a = SAMPLE_ALERTS[kind];
  return a ? [{ ...a }] : null;
}

function validStep(s) {
  if (s === null || typeof s !== "object" || Array.isArray(s)) return false;
  if (s.delayMs !== undefined && !(Number.isFinite(s.delayMs) && s.delayMs >= 0)) return false;
  if (s.status !== undefined && !(Number.isInteger(s.status) && s.status >= 100 && s.status <= 599)) return false;
  if (s.body !== undefined && typeof s.body !== "string") return false;
  if (s.stallBody !== undefined && typeof s.stallBody !== "boolean") return false;
  if (s.times !== undefined && !(Number.isInteger(s.times) && s.times >= 1)) return false;
  return true;
}

function validState(v) {
  if (v === null || typeof v !== "object" || typeof v.devices !== "object" || v.devices === null) return false;
  for (const d of Object.values(v.devices)) {
    if (typeof d.secret !== "string" || !Array.isArray(d.queue) || !Array.isArray(d.script)) return false;
    if (!d.script.every(validStep)) return false;
  }
  return true;
}

const PAGE_HTML = `<!doctype html>
<html lang="es">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Veltrana · Avisos de prueba</title>
<link rel="stylesheet" href="/__pending.css">
</head>
<body>
<main>
<h1>Avisos de prueba</h1>
<p>Los avisos quedan en la cola del dispositivo hasta que Veltrana los pida (cada 6 segundos).</p>
<section><h2>Dispositivos</h2><ul id="devices"><li>Cargando…</li></ul></section>
<section><h2>Encolar</h2><div id="samples"></div></section>
<p id="status" role="status"></p>
</main>
<script src="/__pending.js"></script>
</body>
</html>
`;

const PAGE_CSS = `:root { color-scheme: light dark; font-family: sans-serif; }
main { max-width: 40rem; margin: 2rem auto; padding: 0 1rem; }
#samples { display: flex; flex-wrap: wrap; gap: .5rem; }
button { padding: .5rem .8rem; border-radius: 6px; border: 1px solid #888; cursor: pointer; }
code { font-size: 12px; }
#status { min-height: 1.5em; opacity: .8; }
`;

const PAGE_JS = `"use strict";
const statusLine = document.getElementById("status");
async function call(method, name, body) {
  const res = await fetch("/__control/" + name, {
    method,
    headers: { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const data = await res.json();
  if (!res.ok) throw new Error(data.error || res.statusText);
  return data;
}
async function refresh() {
  const { devices } = await call("GET", "pending");
  const list = document.getElementById("devices");
  list.replaceChildren();
  const ids = Object.keys(devices);
  if (ids.length === 0) {
    const li = document.createElement("li");
    li.textContent = "Ninguno todavía: vincule la computadora o espere su primer pedido.";
    list.append(li);
  }
  for (const id of ids) {
    const li = document.createElement("li");
    const code = document.createElement("code");
    code.textContent = id;
    li.append(code, " · " + devices[id].queued + " en cola" + (devices[id].gone ? " · dado de baja" : ""));
    list.append(li);
  }
}
async function main() {
  const { samples } = await call("GET", "pending/samples");
  const box = document.getElementById("samples");
  for (const { kind, label } of samples) {
    const b = document.createElement("button");
    b.type = "button";
    b.textContent = label;
    b.addEventListener("click", async () => {
      try {
        const r = await call("POST", "pending/sample", { kind });
        statusLine.textContent = "Encolado: " + label + " (" + r.queued + " avisos)";
      } catch (e) {
        statusLine.textContent = "No se pudo encolar: " + e.message;
      }
      refresh();
    });
    box.append(b);
  }
  await refresh();
  setInterval(refresh, 2000);
}
main().catch((e) => { statusLine.textContent = e.message; });
`;

export function registerRoutes(app) {
  app.defineState("pending", { autoRegister: true, devices: {} }, validState);
  const st = () => app.state.pending;

  // Numbers per TLS connection, in order of first request.
  const connIds = new WeakMap();
  let connCount = 0;
  const connOf = (socket) => {
    if (!connIds.has(socket)) connIds.set(socket, ++connCount);
    return connIds.get(socket);
  };

  const newDevice = (secret) => ({ secret, queue: [], script: [], gone: false });

  // The devices a control call is about: the named one, or with none named
  // the only one (or every one when `all` is allowed).
  function targets(body, { all = false } = {}) {
    const devices = st().devices;
    if (body.device !== undefined) {
      if (!devices[body.device]) throw new Error(`unknown device: ${body.device}`);
      return [devices[body.device]];
    }
    const list = Object.values(devices);
    if (list.length === 0) throw new Error("no device registered");
    if (list.length > 1 && !all) throw new Error("several devices: name one");
    return list;
  }

  const sleep = (ms, socket) =>
    new Promise((resolve) => {
      const t = setTimeout(() => resolve(true), ms);
      socket.once("close", () => {
        clearTimeout(t);
        resolve(false);
      });
    });

  app.get(PENDING_PATH, async (req, res, ctx) => {
    const entry = ctx.entry;
    const device = req.headers["x-desktop-device"];
    const secret = req.headers["x-desktop-secret"];
    if (entry) {
      entry.conn = connOf(req.socket);
      entry.device = device ?? null;
      entry.http = req.httpVersion;
    }
    const unauthorized = () => app.sendJson(res, 401, { error: "dispositivo no reconocido" });
    if (!device || !secret) return unauthorized();
    let d = st().devices[device];
    if (!d && st().autoRegister) d = st().devices[device] = newDevice(secret);
    if (!d || d.secret !== secret) return unauthorized();
    if (d.gone) return app.sendJson(res, 410, { error: "dispositivo dado de baja" });

    let step = null;
    if (d.script.length > 0) {
      step = d.script[0];
      if (step.times > 1) step.times -= 1;
      else d.script.shift();
    }
    if (step?.delayMs > 0 && !(await sleep(step.delayMs, req.socket))) {
      if (entry) entry.outcome = "aborted";
      return;
    }
    if (step?.hang) {
      if (entry) {
        entry.outcome = "hung";
        req.socket.once("close", () => {
          if (entry.outcome === "hung") entry.outcome = "aborted";
        });
      }
      return; // never answered; the client gives up
    }
    if (step?.reset) {
      if (entry) entry.outcome = "dropped";
      req.socket.destroy(); // mid-request, without an answer
      return;
    }
    if (step && (step.status !== undefined || step.body !== undefined || step.json !== undefined)) {
      const body = step.body ?? JSON.stringify(step.json ?? { items: [] });
      if (step.stallBody) {
        const buf = Buffer.from(body, "utf8");
        res.writeHead(step.status ?? 200, {
          "content-length": buf.length,
          "content-type": "application/json; charset=utf-8",
          "cache-control": "no-store",
        });
        res.write(buf.subarray(0, Math.floor(buf.length / 2)));
        if (entry) {
          entry.outcome = "stalled";
          req.socket.once("close", () => {
            if (entry.outcome === "stalled") entry.outcome = "aborted";
          });
        }
        return; // the rest of the body never comes
      }
      return app.send(res, step.status ?? 200, body, {
        "content-type": "application/json; charset=utf-8",
        "cache-control": "no-store",
      });
    }
    const items = d.queue.splice(0);
    return app.sendJson(res, 200, { items });
  });

  const guarded = (fn) => (req, res, ctx) => {
    try {
      app.sendJson(res, 200, fn(ctx.json(), ctx));
    } catch (e) {
      app.sendJson(res, 400, { error: e.message });
    }
  };
  const summary = () => ({
    autoRegister: st().autoRegister,
    devices: Object.fromEntries(
      Object.entries(st().devices).map(([id, d]) => [id, { queued: d.queue.length, script: d.script, gone: d.gone }]),
    ),
  });

  app.controlRoute("GET", "pending", (req, res) => app.sendJson(res, 200, summary()));
  app.controlRoute(
    "POST",
    "pending/devices",
    guarded((b) => {
      if (typeof b.device !== "string" || typeof b.secret !== "string") throw new Error("device and secret needed");
      st().devices[b.device] = newDevice(b.secret);
      return summary();
    }),
  );
  app.controlRoute("DELETE", "pending/devices", (req, res, ctx) => {
    delete st().devices[ctx.query.get("device")];
    app.sendJson(res, 200, summary());
  });
  app.controlRoute(
    "POST",
    "pending/gone",
    guarded((b) => {
      for (const d of targets(b)) d.gone = true;
      return summary();
    }),
  );
  app.controlRoute(
    "POST",
    "pending/queue",
    guarded((b) => {
      if (!Array.isArray(b.items)) throw new Error("items must be an array");
      const list = targets(b, { all: true });
      for (const d of list) d.queue.push(...JSON.parse(JSON.stringify(b.items)));
      return { queued: b.items.length, devices: list.length };
    }),
  );
  app.controlRoute(
    "POST",
    "pending/script",
    guarded((b) => {
      if (!Array.isArray(b.steps) || !b.steps.every(validStep)) throw new Error("steps must be an array of steps");
      for (const d of targets(b)) d.script = JSON.parse(JSON.stringify(b.steps));
      return summary();
    }),
  );
  app.controlRoute(
    "POST",
    "pending/sample",
    guarded((b) => {
      const items = sampleItems(b.kind);
      if (!items) throw new Error(`unknown sample: ${b.kind}`);
      const list = targets(b, { all: true });
      for (const d of list) d.queue.push(...JSON.parse(JSON.stringify(items)));
      return { queued: items.length, devices: list.length };
    }),
  );
  app.controlRoute("GET", "pending/samples", (req, res) =>
    app.sendJson(res, 200, { samples: Object.entries(SAMPLE_LABELS).map(([kind, label]) => ({ kind, label })) }),
  );
  app.controlRoute("POST", "pending/reset", (req, res) => {
    st().devices = {};
    app.sendJson(res, 200, summary());
  });

  // The hand-made demo page.
  const page = { "cache-control": "no-store", "x-content-type-options": "nosniff" };
  app.route({
    method: "GET",
    path: "/__pending",
    kind: "control",
    handler: (req, res) =>
      app.send(res, 200, PAGE_HTML, {
        ...page,
        "content-type": "text/html; charset=utf-8",
        "content-security-policy": "default-src 'self'",
      }),
  });
  app.route({
    method: "GET",
    path: "/__pending.js",
    kind: "control",
    handler: (req, res) => app.send(res, 200, PAGE_JS, { ...page, "content-type": "text/javascript; charset=utf-8" }),
  });
  app.route({
    method: "GET",
    path: "/__pending.css",
    kind: "control",
    handler: (req, res) => app.send(res, 200, PAGE_CSS, { ...page, "content-type": "text/css; charset=utf-8" }),
  });
}
