// Start-up page: checks that the service answers, then replaces itself with
// the live application. While the service cannot be reached it tells "no
// network" from "server down" (the edge in front of the origin still answers)
// and retries on its own with growing waits.
"use strict";

// The shell puts its compiled-in service origin here when it serves the file.
const ORIGIN = "__VELTRANA_SERVICE_ORIGIN__";

const APP_URL = ORIGIN + "/";
const PROBE_URL = ORIGIN + "/assets/icons/favicon.svg";
const EDGE_URL = ORIGIN + "/cdn-cgi/trace";
const PROBE_TIMEOUT_MS = 8000;
const EDGE_TIMEOUT_MS = 5000;
// Seconds before the next automatic attempt, one entry per failed attempt;
// the last one repeats.
const DELAYS = [2, 5, 10, 20, 30];
const TXT = {
  net: {
    title: "Sin conexión",
    msg: "No pudimos abrir Veltrana. Revisá que la computadora tenga internet y volvé a intentar.",
  },
  srv: {
    title: "Estamos en mantenimiento",
    msg:
      "La computadora tiene internet, pero el servidor de Veltrana no responde: lo estamos " +
      "actualizando o reiniciando. Tus anuncios siguen en los exchanges. La app se abre sola apenas vuelva.",
  },
};
// The window stops here with "?caida=1" when the page kept closing by itself
// (several times within a minute): no automatic attempt, the user retries.
const CRASHED = {
  title: "Veltrana se cerró varias veces",
  msg: "La página de Veltrana se cerró varias veces seguidas. Hacé clic en Reintentar para abrirla de nuevo.",
};
const HINT_WAIT_NET = "Apenas vuelva la conexión, la app se abre sola.";
const HINT_SEARCHING = "Buscando conexión…";

const ui = {
  loading: document.getElementById("loading"),
  offline: document.getElementById("offline"),
  offTitle: document.getElementById("offTitle"),
  offMsg: document.getElementById("offMsg"),
  retry: document.getElementById("retry"),
  hint: document.getElementById("hint"),
  say: document.getElementById("say"),
};

let attempts = 0; // failed attempts so far, never reset
let timer = null; // next automatic attempt
let tick = null; // one-second countdown
let busy = false; // an attempt is in flight

// Settles once: true on any response (opaque, any status), false on a network
// error or when the time limit passes first.
function reach(url, ms) {
  return new Promise((resolve) => {
    const ctrl = typeof AbortController === "function" ? new AbortController() : null;
    let settled = false;
    let guard = null;
    const settle = (ok) => {
      if (settled) return;
      settled = true;
      clearTimeout(guard);
      resolve(ok);
    };
    guard = setTimeout(() => {
      if (ctrl) ctrl.abort();
      settle(false);
    }, ms);
    const init = { method: "GET", mode: "no-cors", cache: "no-store", credentials: "omit" };
    if (ctrl) init.signal = ctrl.signal;
    try {
      // Without a controller a late request runs on; settle() ignores it.
      fetch(url + "?t=" + Date.now(), init).then(
        () => settle(true),
        () => settle(false),
      );
    } catch (e) {
      settle(false);
    }
  });
}

function stopTimers() {
  clearTimeout(timer);
  timer = null;
  clearInterval(tick);
  tick = null;
}

// Screen readers hear an element inserted into the live region; text that
// changes in place is not announced everywhere (WebKitGTK sends no event for
// it). So each change of state comes as a new element, and the countdown's
// seconds are never announced.
function announce(text) {
  const line = document.createElement("p");
  line.textContent = text;
  ui.say.replaceChildren(line);
}

// The button stays focusable while an attempt runs: a disabled button would
// drop the keyboard's focus to the page. It is inert instead.
function setBusyButton(busyNow) {
  if (busyNow) {
    ui.retry.setAttribute("aria-disabled", "true");
    ui.retry.textContent = "Conectando…";
  } else {
    ui.retry.removeAttribute("aria-disabled");
    ui.retry.textContent = "Reintentar";
  }
}

function offlineShowing() {
  return !ui.offline.hidden;
}

function showOffline(key) {
  const t = Object.prototype.hasOwnProperty.call(TXT, key) ? TXT[key] : TXT.net;
  ui.offTitle.textContent = t.title;
  ui.offMsg.textContent = t.msg;
  document.title = t.title + " \u00b7 Veltrana";
  ui.loading.hidden = true;
  ui.offline.hidden = false;
  setBusyButton(false);
}

// The failure and what comes next, said once.
function announceFailure() {
  announce(ui.offTitle.textContent + ". " + ui.offMsg.textContent + " " + ui.hint.textContent);
}

function countdownText(seconds) {
  return "Reintentamos solos en " + seconds + " s.";
}

function schedule() {
  stopTimers();
  // Only a definite "offline" waits for the "online" event.
  if (navigator.onLine === false) {
    ui.hint.textContent = HINT_WAIT_NET;
    return;
  }
  const failed = Math.max(attempts, 1);
  const wait = DELAYS[Math.min(failed, DELAYS.length) - 1];
  let left = wait;
  ui.hint.textContent = countdownText(left);
  tick = setInterval(() => {
    left -= 1;
    if (left > 0) {
      ui.hint.textContent = countdownText(left);
    } else {
      clearInterval(tick);
      tick = null;
    }
  }, 1000);
  timer = setTimeout(attempt, wait * 1000);
}

async function attempt() {
  if (busy) return;
  busy = true;
  stopTimers();
  if (offlineShowing()) {
    setBusyButton(true);
    ui.hint.textContent = HINT_SEARCHING;
    announce(HINT_SEARCHING);
  }
  // Both run together, so that the edge result is ready, or nearly, when the
  // probe gives up. The probe leaves first: it takes the connection that the
  // page's preconnect opened, and the live page then follows on it.
  const probe = reach(PROBE_URL, PROBE_TIMEOUT_MS);
  const edge = reach(EDGE_URL, EDGE_TIMEOUT_MS);
  const up = await probe;
  if (up) {
    busy = false;
    location.replace(destination());
    return;
  }
  await failed(edge);
}

// An attempt failed: the edge check (a promise of reach) tells which text to
// show, then the next attempt waits its turn. `busy` is set until then.
async function failed(edge) {
  const edgeUp = await edge;
  busy = false;
  attempts += 1;
  showOffline(edgeUp ? "srv" : "net");
  schedule();
  announceFailure();
}

// The window comes back here with "?vuelta=N" when a page of the service
// failed to load, N times in a row: that failed load counts as an attempt.
function returns() {
  const n = new URLSearchParams(location.search).get("vuelta");
  return n && /^[1-9][0-9]*$/.test(n) ? Math.min(Number(n), 1000) : 0;
}

// The window comes here with "?abrir=<path>" when a page that slept in the
// tray wakes while the service cannot be reached: the live page then opens
// where it was. Only a path of the service is taken; anything else opens "/".
function destination() {
  const path = new URLSearchParams(location.search).get("abrir");
  if (!path || !path.startsWith("/")) return APP_URL;
  try {
    const url = new URL(path, ORIGIN);
    return url.origin === ORIGIN ? url.href : APP_URL;
  } catch {
    return APP_URL;
  }
}

// Enter and Space click the button too; while busy it does nothing.
ui.retry.addEventListener("click", () => {
  if (busy || ui.retry.getAttribute("aria-disabled") === "true") return;
  attempt();
});
window.addEventListener("online", () => {
  attempt();
});
window.addEventListener("offline", () => {
  if (!offlineShowing()) return;
  schedule();
  announce(HINT_WAIT_NET);
});

function crashed() {
  return new URLSearchParams(location.search).get("caida") === "1";
}

const back = returns();
if (crashed()) {
  showOffline("net");
  ui.offTitle.textContent = CRASHED.title;
  ui.offMsg.textContent = CRASHED.msg;
  document.title = CRASHED.title + " \u00b7 Veltrana";
  ui.hint.textContent = "";
} else if (navigator.onLine === false) {
  attempts = back;
  showOffline("net");
  schedule();
  announceFailure();
} else if (back > 0) {
  // Not straight back to the service: the edge check picks the text, and
  // the next attempt comes after the wait of the failures so far.
  attempts = back - 1;
  busy = true;
  failed(reach(EDGE_URL, EDGE_TIMEOUT_MS));
} else {
  attempt();
}
