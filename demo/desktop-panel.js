// The live application's start page with the desktop panel: opened in the
// desktop program, it shows desktop_info and lets a person try every desktop
// command by hand (link the computer with a device the stand-in issues,
// unlink it, play each of the six sounds, switch start at login).
//
//   GET  /                           the start page with the panel (in place of site.js's)
//   GET  /assets/desktop-panel.js    its script; /assets/desktop-panel.css its style
//   POST /api/desktop/devices        issues {device, secret} for linking
//
// An issued device is known to the pending-alerts endpoint from its first
// request on (pending.js registers unknown devices while its switch
// pending.autoRegister is on, the default).
import { randomBytes, randomUUID } from "node:crypto";
import { APP_CSP } from "./site.js";

export const SOUNDS = [
  ["veltrana_moneda.wav", "Moneda"],
  ["veltrana_caja.wav", "Caja"],
  ["veltrana_campana.wav", "Campana"],
  ["veltrana_sirena.wav", "Sirena"],
  ["veltrana_alerta.wav", "Alerta"],
  ["veltrana_pulso.wav", "Pulso"],
];

export const PAGE_HTML = `<!doctype html>
<html lang="es">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Veltrana · Panel</title>
<link rel="icon" href="/assets/icons/favicon.svg" type="image/svg+xml">
<link rel="stylesheet" href="/assets/app.css">
<link rel="stylesheet" href="/assets/desktop-panel.css">
</head>
<body>
<main id="app" class="app">
<img class="logo" src="/assets/icons/favicon.svg" alt="" width="48" height="48">
<h1>Veltrana</h1>
<p>Tus anuncios, en un solo lugar.</p>
<section id="escritorio" class="desk" aria-labelledby="escritorio-titulo">
<h2 id="escritorio-titulo">Escritorio</h2>
<p id="fuera" class="note" hidden>Esta página no está abierta en Veltrana para escritorio.</p>
<dl id="info">
<dt>Versión</dt><dd id="info-version">—</dd>
<dt>Sistema</dt><dd id="info-os">—</dd>
<dt>Inicio automático</dt><dd id="info-autostart">—</dd>
<dt>Computadora vinculada</dt><dd id="info-device">—</dd>
</dl>
<div class="row">
<button type="button" id="actualizar">Actualizar</button>
<button type="button" id="vincular">Vincular esta computadora</button>
<button type="button" id="desvincular">Desvincular</button>
</div>
<p id="dispositivo" class="note"></p>
<h3>Sonidos</h3>
<div class="row" id="sonidos">
${SOUNDS.map(([file, label]) => `<button type="button" data-file="${file}">${label}</button>`).join("\n")}
</div>
<h3>Inicio automático</h3>
<label class="row"><input type="checkbox" id="inicio"> Abrir Veltrana al iniciar sesión</label>
<p id="estado" role="status"></p>
</section>
<p class="note">Servicio local de prueba.</p>
</main>
<script src="/assets/desktop-panel.js"></script>
</body>
</html>
`;

const PANEL_CSS = `.desk { margin-top: 1.5rem; padding: 1rem 1.25rem; border: 1px solid #8884; border-radius: 10px; text-align: left; max-width: 34rem; }
.desk h2 { margin: 0 0 .5rem; font-size: 1.1rem; }
.desk h3 { margin: 1rem 0 .4rem; font-size: .95rem; }
.desk dl { display: grid; grid-template-columns: max-content 1fr; gap: .25rem 1rem; margin: .5rem 0 1rem; }
.desk dt { opacity: .7; }
.desk dd { margin: 0; font-weight: 600; }
.row { display: flex; flex-wrap: wrap; gap: .5rem; align-items: center; }
.desk button { padding: .45rem .8rem; border-radius: 6px; border: 1px solid #888; cursor: pointer; }
.desk button:disabled { opacity: .5; cursor: default; }
#estado { min-height: 1.4em; margin-top: 1rem; }
#estado.error { color: #c0392b; }
`;

const PANEL_JS = `"use strict";
const desktop = window.veltranaDesktop;
const $ = (id) => document.getElementById(id);
const estado = $("estado");

function say(text, isError) {
  estado.textContent = text;
  estado.classList.toggle("error", Boolean(isError));
}

async function call(command, args) {
  try {
    return await desktop.invoke(command, args);
  } catch (error) {
    say(String(error), true);
    throw error;
  }
}

async function refresh() {
  const info = await call("desktop_info");
  $("info-version").textContent = info.version;
  $("info-os").textContent = info.os;
  $("info-autostart").textContent = info.autostart ? "activado" : "desactivado";
  $("info-device").textContent = info.has_device ? "sí" : "no";
  $("inicio").checked = info.autostart;
}

async function link() {
  const res = await fetch("/api/desktop/devices", { method: "POST" });
  if (!res.ok) {
    say("El servidor no emitió un dispositivo (" + res.status + ")", true);
    return;
  }
  const issued = await res.json();
  await call("desktop_set_device", { base: location.origin, device: issued.device, secret: issued.secret });
  $("dispositivo").textContent = "Dispositivo " + issued.device;
  say("Computadora vinculada. Los avisos llegan aunque cierres la ventana.");
  await refresh();
}

async function unlink() {
  await call("desktop_clear_device");
  $("dispositivo").textContent = "";
  say("Computadora desvinculada.");
  await refresh();
}

const quietly = (fn) => () => fn().catch(() => {});

if (!desktop) {
  $("fuera").hidden = false;
  for (const b of document.querySelectorAll(".desk button, .desk input")) b.disabled = true;
} else {
  $("actualizar").addEventListener("click", quietly(async () => { await refresh(); say("Datos actualizados."); }));
  $("vincular").addEventListener("click", quietly(link));
  $("desvincular").addEventListener("click", quietly(unlink));
  for (const b of $("sonidos").querySelectorAll("button")) {
    b.addEventListener("click", quietly(async () => {
      await call("desktop_play_sound", { file: b.dataset.file });
      say("Sonando: " + b.textContent + ".");
    }));
  }
  $("inicio").addEventListener("change", quietly(async () => {
    const state = await call("desktop_set_autostart", { enabled: $("inicio").checked });
    say(state.autostart ? "Veltrana se abrirá al iniciar sesión." : "Veltrana ya no se abrirá al iniciar sesión.");
    await refresh();
  }));
  quietly(refresh)();
}
`;

export const HTML_HEADERS = {
  "content-type": "text/html; charset=utf-8",
  "cache-control": "no-store",
  "content-security-policy": APP_CSP,
  "x-content-type-options": "nosniff",
};

// A device identifier (lower-case version-4 UUID) and a secret of 32
// characters from [A-Za-z0-9_-], as the service issues them.
export function issueDevice() {
  return { device: randomUUID(), secret: randomBytes(24).toString("base64url") };
}

export function registerRoutes(app) {
  app.get("/", (req, res) => app.send(res, 200, PAGE_HTML, HTML_HEADERS));
  app.get("/assets/desktop-panel.js", (req, res) =>
    app.send(res, 200, PANEL_JS, { "content-type": "text/javascript; charset=utf-8", "cache-control": "no-store" }),
  );
  app.get("/assets/desktop-panel.css", (req, res) =>
    app.send(res, 200, PANEL_CSS, { "content-type": "text/css; charset=utf-8", "cache-control": "no-store" }),
  );
  app.post("/api/desktop/devices", (req, res) => app.sendJson(res, 200, issueDevice()));
}
