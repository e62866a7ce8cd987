// Browser test of the live map: the real vorna-connect with a seeded logbook and a small airport
// list, in headless Chromium with every outside address (map tiles) unreachable. Checks the
// logbook lines and airport dots, the page working without tiles, and how long 5,000 flights take
// to draw. With a fakesim binary it also flies a replayed circuit: the aircraft moves, its trail
// grows, and the Record and Stop buttons drive the recorder.
// Usage: node map.cjs <vorna-connect> <seed tool> <assets folder> <artefact folder> [fakesim]
'use strict';
const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const common = require('./common.cjs');
const { check, children, freePort } = common;

const [connectBin, seedBin, assetsDir, outDir, fakesimBin] = process.argv.slice(2);
const { chromium } = common.assetRequire(assetsDir)('playwright-core');

const kAirports = [
  '"id","ident","type","name","latitude_deg","longitude_deg","elevation_ft","iso_country"',
  '1,"EDDF","large_airport","Frankfurt am Main Airport",50.033333,8.570556,364,"DE"',
  '2,"EGLL","large_airport","London Heathrow Airport",51.4706,-0.461941,83,"GB"',
  '3,"LFPG","large_airport","Charles de Gaulle International Airport",49.012798,2.55,392,"FR"',
  '4,"KJFK","large_airport","John F Kennedy International Airport",40.639447,-73.779317,13,"US"',
  '5,"KBOS","large_airport","Logan International Airport",42.3643,-71.005203,20,"US"',
].join('\n') + '\n';

// A data folder with a logbook of the three standard flights plus `extra` bulk ones, and a fresh
// airport list (so the connector never tries to fetch one).
function dataFolder(extra) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorna-map-e2e-'));
  execFileSync(seedBin, [path.join(dir, 'logbook.db'), String(extra)]);
  fs.writeFileSync(path.join(dir, 'airports.csv'), kAirports);
  return dir;
}

async function startConnector(dataDir, extraArgs = []) {
  // Outside services at a closed loopback port unless the run brings its own.
  const offline = {};
  for (const name of ['VORNALOG_CLOUD_URL', 'VORNALOG_SIMBRIEF_URL', 'VORNALOG_PHOTOS_URL']) offline[name] = process.env[name] || 'http://127.0.0.1:9';
  const args = ['-db', path.join(dataDir, 'logbook.db'), ...extraArgs];
  return (await common.startConnector(connectBin, dataDir, { args, env: offline, tries: 300 })).base;
}

async function waitFor(fn, ms, step = 200) {
  const until = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > until) return v;
    await new Promise((r) => setTimeout(r, step));
  }
}

async function main() {
  fs.mkdirSync(outDir, { recursive: true });
  const small = await startConnector(dataFolder(0));
  const big = await startConnector(dataFolder(5000));

  const context = await common.launchContext(chromium, { timezoneId: 'Europe/Berlin' });
  let tileRequests = 0;
  try {
    await common.offline(context, () => { tileRequests++; });
    await context.addInitScript(() => { try { localStorage.setItem('vorna_onboarding_seen', 'true'); } catch (e) { /* none */ } });
    const page = context.pages()[0] || await context.newPage();
    const problems = common.collectProblems(page, /ERR_INTERNET_DISCONNECTED/);
    const clean = (name) => { check(name + ' has no page errors', problems.length === 0, problems.join(' | ')); problems.length = 0; };

    // Logged flights with their airports, without tiles -----------------------------------------
    await page.goto(small + '/');
    check('map page title', (await page.title()) === 'Vorna - Live Map');
    const stats = await waitFor(() => page.evaluate(() => window.__overlayStats), 10000);
    check('logged flights are drawn', stats && stats.paths === 3, JSON.stringify(stats));
    check('their airports are drawn', stats && stats.airports === 3, JSON.stringify(stats));
    // The logged tracks run from Frankfurt to Heathrow: the map opens on them, not on the time zone's continent.
    const view = stats && stats.view;
    const [west, south, east, north] = view ? view.bounds.split(',').map(Number) : [0, 0, 0, 0];
    check('the map opens framed on the logged flights', stats && stats.framed && west < -0.46 && east > 8.57 && south < 50.033 && north > 51.47 &&
      east - west < 40, JSON.stringify(view));
    check('one dot per airport', await page.locator('.leaflet-airports-pane path').count() === 3);
    check('lines share one canvas', await page.locator('.leaflet-overlay-pane canvas').count() === 1);
    check('airport switch shows the count', (await page.textContent('#airports-toggle')).includes('(3)'));
    check('tiles were asked for and refused', tileRequests > 0, tileRequests);
    const bg = await page.locator('#map').evaluate((e) => getComputedStyle(e).backgroundColor);
    check('without tiles the map is a plain background', bg === 'rgb(31, 35, 41)', bg);
    await page.locator('#no-telemetry-title').filter({ hasText: 'No telemetry data' }).waitFor();
    check('no-telemetry notice while no simulator is connected', await page.locator('#no-telemetry').isVisible());
    check('flight panel waits for a simulator', await page.locator('#panel-waiting').isVisible());
    await page.locator('#status-badge .label').filter({ hasText: 'Disconnected' }).waitFor();
    check('header badge fed by the map page', true);

    // Hovering an airport highlights its flights; a tooltip names it.
    const dot = page.locator('.leaflet-airports-pane path').first();
    await dot.hover({ force: true });
    await page.locator('.leaflet-tooltip').filter({ hasText: 'EDDF' }).waitFor({ timeout: 5000 }).catch(() => {});
    check('airport tooltip names code, name and flights',
      (await page.locator('.leaflet-tooltip').allInnerTexts()).some((t) => t.includes('EDDF') && t.includes('Frankfurt') && t.includes('1 flight')));

    // Hiding the airports is remembered.
    await page.click('#airports-check');
    check('airports can be hidden', await page.locator('.leaflet-airports-pane path').count() === 0);
    check('the choice is stored', await page.evaluate(() => localStorage.getItem('vorna_map_show_airports')) === 'false');
    await page.reload();
    await waitFor(() => page.evaluate(() => window.__overlayStats), 10000);
    check('hidden airports stay hidden after a reload', await page.locator('.leaflet-airports-pane path').count() === 0 &&
      !(await page.isChecked('#airports-check')));
    await page.click('#airports-check');

    // Theme swap keeps everything drawn.
    await page.click('#theme-btn');
    check('theme button switches the page to light', (await page.getAttribute('html', 'class')).includes('theme-light'));
    check('theme swap keeps the lines', await page.evaluate(() => window.__overlayStats.paths) === 3);
    await page.screenshot({ path: path.join(outDir, 'map-light.png') });
    await page.click('#theme-btn');
    await page.click('#theme-btn');
    await page.screenshot({ path: path.join(outDir, 'map.png') });
    check('hostile texts ran nothing on the map', await page.evaluate(() => window.__pwned === undefined));
    clean('map page');

    // 5,000 flights -----------------------------------------------------------------------------
    const t0 = Date.now();
    await page.goto(big + '/');
    // The connector here is the sanitizer build and shares the machine with other tests: its
    // answer can take tens of seconds. The figure that counts is the drawing time after it.
    const bigStats = await waitFor(() => page.evaluate(() => window.__overlayStats), 120000, 50);
    const loadedMs = Date.now() - t0;
    check('5,000 logged flights drawn', bigStats && bigStats.paths === 5000, JSON.stringify(bigStats));
    if (bigStats) {
      console.log(`figure: 5,000 flights drawn in ${bigStats.drawMs.toFixed(0)} ms after the answer arrived; ` +
        `page open to overlay drawn ${loadedMs} ms`);
    }
    await page.screenshot({ path: path.join(outDir, 'map-5000.png') });
    clean('5,000 flights');

    if (fakesimBin) await replayedFlight(page, problems, clean);
  } finally {
    await context.close();
  }
}

// A circuit flown by fakesim: the aircraft moves and leaves a trail; Record and Stop work.
async function replayedFlight(page, problems, clean) {
  const simPort = await freePort();
  const sim = spawn(fakesimBin, ['-port', String(simPort), '-route', 'pattern', '-from', 'EDDF', '-sink', '180', '-speedup', '4', '-repeat'],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  children.push(sim);
  const base = await startConnector(dataFolder(0), ['-simconnect', '127.0.0.1:' + simPort]);
  await page.goto(base + '/');
  const connected = await waitFor(() => page.evaluate(() => !!(window.__lastLive && window.__lastLive.connected && window.__lastLive.lat)), 30000);
  check('the replayed aircraft reaches the map', connected);
  if (!connected) return;
  const where = () => page.evaluate(() => {
    const el = document.querySelector('.leaflet-aircraft-pane .aircraft-icon');
    return el ? { tag: el.querySelector('.data-tag').innerText, live: [window.__lastLive.lat, window.__lastLive.lon] } : null;
  });
  const first = await where();
  const moved = await waitFor(async () => {
    const now = await where();
    return now && first && (now.live[0] !== first.live[0] || now.live[1] !== first.live[1]) ? now : null;
  }, 30000);
  check('the aircraft moves', !!moved, JSON.stringify(first));
  check('its data tag shows altitude and heading', moved && /ALT/.test(moved.tag) && /HDG \d{3}/.test(moved.tag), moved && moved.tag);
  check('no-telemetry notice gone once data arrives', !(await page.locator('#no-telemetry').isVisible()));

  // Record by hand, watch the trail grow, then Stop.
  if (await page.locator('#record-btn').isVisible()) {
    await page.click('#record-btn');
  }
  await page.locator('#stop-btn').waitFor({ state: 'visible', timeout: 15000 }).catch(() => {});
  check('Record starts a recording', await page.locator('#stop-btn').isVisible());
  const trail = await waitFor(() => page.evaluate(() => {
    const paths = document.querySelectorAll('.leaflet-overlay-pane svg path');
    return Array.from(paths).some((p) => p.getAttribute('stroke') === '#4ade80' && (p.getAttribute('d') || '').split('L').length >= 2);
  }), 30000);
  check('the trail is drawn behind the aircraft', trail);
  await page.screenshot({ path: path.join(outDir, 'map-live.png') });
  page.once('dialog', (d) => d.accept());
  await page.click('#stop-btn');
  await page.locator('#record-btn').waitFor({ state: 'visible', timeout: 15000 }).catch(() => {});
  check('Stop ends the recording', await page.locator('#record-btn').isVisible());
  clean('replayed flight');
}

common.run(main);
