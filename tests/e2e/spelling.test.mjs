// The spelling checker in the service's text fields: Spanish typed with and
// without mistakes as soon as the page shows, in the locale's own dictionary
// and, when the locale's region has none, in another Spanish one. Only the
// misspelt words get the engine's red underline (read from a screenshot under
// each word), from the first word typed.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { Session, waitFor, ROOT } from '../support/session.mjs';
import { startStandIn, DEFAULT_PORT } from '../support/standin.mjs';

const TYPED = 'Hola, necesito ayuda con la factura y nesecito ayda con la factrua ';
const MISTAKES = ['nesecito', 'ayda', 'factrua'];
// A field of the service's page that reports where each of its words is.
const SERVICE_PAGE = `<!doctype html><html lang="es"><head><meta charset="utf-8"><title>Servicio</title>
<style>html, body { margin: 0; background: #ffffff; }
#campo { position: absolute; left: 30px; top: 40px; width: 1200px; font: 24px sans-serif; line-height: 48px;
  color: #000000; padding: 0 6px; border: 1px solid #888888; outline: none; white-space: nowrap; }</style></head>
<body><div id="campo" contenteditable="true" spellcheck="true"></div><script>
const field = document.getElementById('campo');
field.focus();
field.addEventListener('input', () => {
  const node = field.firstChild;
  if (!node) return;
  const words = [];
  for (const m of node.textContent.matchAll(/[^\\s,.]+/g)) {
    const range = document.createRange();
    range.setStart(node, m.index);
    range.setEnd(node, m.index + m[0].length);
    const r = range.getBoundingClientRect();
    words.push({ word: m[0], left: r.left, right: r.right, top: r.top, bottom: r.bottom });
  }
  fetch('/__words?d=' + encodeURIComponent(JSON.stringify({ text: node.textContent, words })));
});
</script></body></html>`;

let s, standin, locales;
before(async () => {
  s = await Session.start();
  standin = await startStandIn({ port: DEFAULT_PORT });
  standin.addRoutes((app) => {
    app.get('/', (req, res) => app.send(res, 200, SERVICE_PAGE, { 'content-type': 'text/html; charset=utf-8' }));
    app.get('/__words', (req, res) => app.send(res, 204, ''));
  });
  // The locale of an Argentine user, built into the session's folder; a
  // region that hunspell-es has no dictionary for shares its definition.
  locales = join(s.dir, 'locales');
  mkdirSync(locales);
  execFileSync('localedef', ['-i', 'es_AR', '-f', 'UTF-8', join(locales, 'es_AR.UTF-8')]);
  symlinkSync(join(locales, 'es_AR.UTF-8'), join(locales, 'es_GQ.UTF-8'));
});
after(async () => {
  await standin?.close();
  await s?.close();
});
afterEach(async () => {
  await s.stopPrograms();
  standin.control.reset();
});

function lastReport() {
  const entry = standin.control.log({ path: '/__words' }).at(-1);
  return entry && JSON.parse(decodeURIComponent(entry.query.slice('?d='.length)));
}

// Red pixels (the underline, anti-aliased) in a band under each word.
async function redUnder(report, window, name) {
  const shot = await s.screenshot(join(ROOT, 'tests/artifacts', name));
  const first = report.words[0], last = report.words.at(-1);
  const x0 = Math.floor(window.x + first.left), x1 = Math.ceil(window.x + last.right);
  const y0 = Math.floor(window.y + (first.top + first.bottom) / 2), y1 = Math.ceil(window.y + first.bottom + 8);
  const text = execFileSync('convert', [shot, '-crop', `${x1 - x0}x${y1 - y0}+${x0}+${y0}`, '+repage', 'txt:-'],
    { maxBuffer: 64 << 20 }).toString();
  const counts = Object.fromEntries(report.words.map((w, i) => [`${i}:${w.word}`, 0]));
  for (const line of text.split('\n')) {
    const m = line.match(/^(\d+),\d+: \((\d+),(\d+),(\d+)/);
    if (!m) continue;
    const [x, r, g, b] = [Number(m[1]) + x0 - window.x, Number(m[2]), Number(m[3]), Number(m[4])];
    if (!(r > 200 && r - g > 90 && r - b > 90)) continue;
    const i = report.words.findIndex((w) => x >= w.left && x <= w.right);
    if (i >= 0) counts[`${i}:${report.words[i].word}`] += 1;
  }
  return counts;
}

for (const [lang, what] of [['es_AR.UTF-8', 'its own dictionary'], ['es_GQ.UTF-8', 'no dictionary for the region: another Spanish one']]) {
  test(`${lang} (${what}): only the misspelt words are underlined`, async () => {
    s.launch([], { env: { LANG: lang, LOCPATH: locales } });
    await waitFor(() => standin.control.log({ path: '/' }).some((e) => e.outcome === 'answered'),
      { what: 'the service page', timeout: 90000 });
    const id = await waitFor(() => s.mainWindow(), { what: 'the window' });
    await waitFor(async () => (await s.geometry(id)).mapped, { what: 'the window mapped' });
    const window = await s.geometry(id);
    // A real click into the field, then real keys, typed once: the checker
    // is on before the service's page can take the first word.
    await s.x('xdotool', ['mousemove', '--sync', String(window.x + 200), String(window.y + 64), 'click', '1']);
    await s.x('xdotool', ['type', '--delay', '40', TYPED]);
    // (The field keeps a typed space at its end as a no-break space.)
    const report = await waitFor(() => lastReport()?.text.replaceAll('\u00a0', ' ') === TYPED && lastReport(),
      { what: 'the typed text' });
    let counts;
    await waitFor(async () => {
      counts = await redUnder(report, window, `spelling-${lang}.png`);
      return MISTAKES.every((word) => Object.entries(counts).some(([k, n]) => k.endsWith(':' + word) && n > 10));
    }, { what: 'the mistakes underlined', timeout: 60000 }).catch((e) => assert.fail(`${e.message}: ${JSON.stringify(counts)}`));
    for (const [key, n] of Object.entries(counts)) {
      const word = key.split(':')[1];
      if (MISTAKES.includes(word)) assert.ok(n > 10, `${word} underlined`);
      else assert.equal(n, 0, `${word} not underlined`);
    }
  });
}
