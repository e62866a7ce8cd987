// Browser test of the flight page's landing analysis: a circuit with a touch-and-go flown by fakesim
// through the real connector, then the flight page read back against what the connector stored
// (read from the logbook by the seed tool, not through the page): one card per touchdown, the
// stored runway, touchdown distance and centreline offset on the full stop's card, and the track
// drawn with every vertex of the simplified trail. Flights that lack analysis, a trail or a landing
// must show what they have and say what is missing, without a script error.
// Usage: node landings.cjs <vorna-connect> <seed tool> <assets folder> <artefact folder> <fakesim>
'use strict';
const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const common = require('./common.cjs');
const { check, children, freePort } = common;

const [connectBin, seedBin, assetsDir, outDir, fakesimBin] = process.argv.slice(2);
const { chromium } = common.assetRequire(assetsDir)('playwright-core');

const kAirports = 'id,ident,type,name,latitude_deg,longitude_deg,elevation_ft,iso_country\n' +
  '3682,KSEA,large_airport,Seattle Tacoma International Airport,47.449001,-122.308998,433,US\n' +
  '1,EDDF,large_airport,Frankfurt am Main Airport,50.033333,8.570556,364,DE\n';

function dataFolder(seedArgs) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorna-landings-e2e-'));
  if (seedArgs) execFileSync(seedBin, [path.join(dir, 'logbook.db'), ...seedArgs]);
  fs.writeFileSync(path.join(dir, 'airports.csv'), kAirports);
  return dir;
}

function stored(dir) {
  return JSON.parse(execFileSync(seedBin, [path.join(dir, 'logbook.db'), '--dump']).toString());
}

async function startConnector(dataDir, extraArgs = []) {
  const offline = {};
  for (const name of ['VORNALOG_CLOUD_URL', 'VORNALOG_SIMBRIEF_URL', 'VORNALOG_PHOTOS_URL']) offline[name] = process.env[name] || 'http://127.0.0.1:9';
  const args = ['-db', path.join(dataDir, 'logbook.db'), ...extraArgs];
  return (await common.startConnector(connectBin, dataDir, { args, env: offline, tries: 300 })).base;
}

async function screenshots(page, name) {
  for (const width of [1400, 400]) {
    await page.setViewportSize({ width, height: 900 });
    await page.waitForTimeout(100);
    await page.screenshot({ path: path.join(outDir, `${name}-${width}.png`), fullPage: true });
  }
  await page.setViewportSize({ width: 1400, height: 900 });
}

// What the page drew of the track: the vertices of its lines (consecutive runs share their joint).
function drawnTrack(page) {
  return page.evaluate(() => {
    const t = window.__flightTrack;
    if (!t) return null;
    const vertices = [];
    t.lines.forEach((line, i) => {
      const pts = line.getLatLngs().map((p) => [p.lat, p.lng]);
      vertices.push(...(i === 0 ? pts : pts.slice(1)));
    });
    return { vertices, expected: window.__flightAnalysis.track.points.map((p) => [p[0], p[1]]),
      stored: window.__flightAnalysis.track.stored_points, ends: t.runwayEnds };
  });
}

// Each chart either draws (a canvas with its data kept in window.__charts) or says why not.
function chartStates(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('#charts .chart')).map((c) => ({
    id: c.id, canvas: !!c.querySelector('canvas'), note: (c.querySelector('.missing') || {}).innerText || '' })));
}

function near(a, b) { return Math.abs(a - b) < 1e-6; }

// The charts' drawn series against the stored flight, computed here from the record itself.
async function checkCharts(page, flight) {
  const drawn = await page.evaluate(() => {
    const out = {};
    for (const [name, c] of Object.entries(window.__charts || {})) out[name] = c.data.map((s) => Array.from(s));
    return out;
  });
  const traj = flight.landing_trajectory || [];
  const firstGround = traj.find((p) => p.on_ground);
  const air = traj.filter((p) => !p.on_ground);
  const lastAir = traj[traj.findIndex((p) => p.on_ground) - 1];
  const a = drawn.approach;
  check('approach profile: the final approach is drawn', a && a[0].length > 10, a && a[0].length);
  check('approach profile: every point is a stored sample, in order of distance', a && firstGround && a[0].every((x, i) =>
    air.some((p) => near(x, p.along_m) && near(a[1][i], p.alt_msl_ft - firstGround.alt_msl_ft)) && (i === 0 || x > a[0][i - 1])));
  check('approach profile: it ends at the last sample before the touchdown', a && lastAir && near(a[0][a[0].length - 1], lastAir.along_m));
  const roll = traj.filter((p) => p.on_ground && p.along_m >= 0);
  const z = drawn.zone;
  const trace = z ? z[0].map((x, i) => [x, z[4][i]]).filter((v) => v[1] !== null) : [];
  check('touchdown plan: the roll-out trace is the stored one', z && trace.length === new Set(roll.map((p) => p.along_m)).size &&
    roll.every((p) => trace.some((v) => near(v[0], p.along_m) && near(v[1], p.cross_m))), `${trace.length} drawn, ${roll.length} stored`);
  const la = flight.landing_analysis;
  check('touchdown plan: the full stop is marked where it was stored', z && z[0].some((x, i) => x === la.touchdown_dist_m && z[5][i] === la.centerline_dev_m));
  const trail = flight.landing_trail || [];
  let td = -1;
  for (let i = 1; i < trail.length; i++) if (trail[i].on_ground && !trail[i - 1].on_ground) td = i;
  const t0 = td >= 0 ? Date.parse(trail[td].timestamp) : 0;
  const windowed = trail.filter((p) => { const dt = (Date.parse(p.timestamp) - t0) / 1000; return dt >= -60 && dt <= 20; });
  const w = drawn.touchdown;
  check('around the touchdown: the stored samples from 60 s before to 20 s after', w && w[0].length === windowed.length && windowed.length > 10 &&
    windowed.every((p, i) => near(w[1][i], p.vs) && near(w[2][i], p.speed)), `${w && w[0].length} drawn, ${windowed.length} stored`);
  const records = [...(flight.phases || []), ...(flight.telemetry || [])];
  const f = drawn.flight;
  check('altitude and speed: every stored sample', f && f[0].length === records.length, `${f && f[0].length} drawn, ${records.length} stored`);
  check('altitude and speed: the highest altitude is the stored one', f && near(Math.max(...f[1]), Math.max(...records.map((r) => r.alt_msl))));
}

function cardFacts(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('#landing-cards .landing-card')).map((card) => {
    const facts = {};
    card.querySelectorAll('.fact').forEach((f) => { facts[f.dataset.field] = f.querySelector('dd').innerText; });
    return { kind: card.querySelector('.kind').innerText, facts, missing: Array.from(card.querySelectorAll('.missing')).map((m) => m.innerText),
      score: (card.querySelector('[data-field=score]') || {}).innerText || null };
  }));
}

async function partialFlights(page, clean) {
  const dir = dataFolder(['--partial']);
  const base = await startConnector(dir);
  const cases = [
    { id: '44444444-4444-4444-8444-444444444444', name: 'xplane-no-runway', cards: 1, runwayNote: true, track: true },
    { id: '55555555-5555-4555-8555-555555555555', name: 'ended-in-air', cards: 0, track: true },
    { id: '66666666-6666-4666-8666-666666666666', name: 'no-trail', cards: 1, runwayNote: true, track: false, note: 'No positions were stored' },
    { id: '77777777-7777-4777-8777-777777777777', name: 'one-point', cards: 1, runwayNote: true, track: false, note: 'Only one position' },
  ];
  for (const c of cases) {
    await page.goto(base + '/flight?id=' + c.id);
    const cards = await cardFacts(page);
    check(`${c.name}: ${c.cards} landing card(s)`, cards.length === c.cards, JSON.stringify(cards));
    if (c.cards === 0) {
      const said = await page.locator('#landing-cards .missing').innerText().catch(() => '');
      check(`${c.name}: says no touchdown was recorded`, /No touchdown/.test(said), said);
    }
    if (c.runwayNote) {
      check(`${c.name}: says no runway was identified`, cards[0] && cards[0].missing.some((m) => /No runway/.test(m)), JSON.stringify(cards[0]));
      check(`${c.name}: still shows the rate`, cards[0] && /\d+ fpm/.test(cards[0].facts.rate || ''), JSON.stringify(cards[0]));
      check(`${c.name}: no score without a runway`, cards[0] && cards[0].score === null);
    }
    const states = await chartStates(page);
    check(`${c.name}: every chart draws or says what is missing`, states.length === 4 && states.every((st) => st.canvas || st.note.length > 10), JSON.stringify(states));
    const takeoff = await page.locator('#takeoff-card .missing').innerText().catch(() => '');
    check(`${c.name}: says no takeoff runway was identified`, /No takeoff runway/.test(takeoff), takeoff);
    const note = page.locator('#track-missing');
    if (c.track) {
      check(`${c.name}: the track is drawn`, !(await note.isVisible()) && ((await drawnTrack(page)) || { vertices: [] }).vertices.length >= 2);
    } else {
      check(`${c.name}: says why there is no track`, (await note.isVisible()) && (await note.innerText()).includes(c.note), await note.innerText());
    }
    await screenshots(page, 'flight-' + c.name);
    clean(c.name);
  }
}

async function replayedCircuit(page, clean) {
  const simPort = await freePort();
  const sim = spawn(fakesimBin, ['-port', String(simPort), '-route', 'pattern', '-from', 'KSEA', '-aircraft', 'C172',
    '-parked', '5', '-speedup', '8', '-touch-and-goes', '1'], { stdio: ['ignore', 'ignore', 'pipe'] });
  children.push(sim);
  const dir = dataFolder(null);
  const base = await startConnector(dir, ['-simconnect', '127.0.0.1:' + simPort]);
  // The logbook page lists the flight once it is stored; the stored record is then read directly.
  let saved = false;
  for (const until = Date.now() + 280000; !saved && Date.now() < until;) {
    await new Promise((r) => setTimeout(r, 2000));
    saved = await fetch(base + '/logbook').then((r) => r.text()).then((t) => /<tr data-id="/.test(t)).catch(() => false);
  }
  sim.kill('SIGTERM');
  const flight = saved ? stored(dir).find((e) => e.landing_analysis) : null;
  check('the replayed circuit is stored with its landing analysis', !!flight);
  if (!flight) return;

  await page.goto(base + '/flight?id=' + flight.id);
  const cards = await cardFacts(page);
  const touchdowns = (flight.full_stops || 0) + (flight.touch_and_gos || 0);
  check('one card per touchdown (a touch-and-go and the full stop)', cards.length === touchdowns && touchdowns === 2,
    `${cards.length} cards, ${touchdowns} touchdowns`);
  check('the first card is the touch-and-go', cards[0] && /Touch-and-go/.test(cards[0].kind), cards[0] && cards[0].kind);
  const la = flight.landing_analysis;
  const last = cards[cards.length - 1];
  check('the full stop shows the stored runway', last && last.facts.runway.includes(la.airport_ident + ' ' + la.runway_ident), last && last.facts.runway);
  check('the full stop shows the stored touchdown distance', last && last.facts.distance.startsWith(la.touchdown_dist_m + ' m'),
    `${last && last.facts.distance} vs ${la.touchdown_dist_m}`);
  check('the full stop shows the stored runway remaining', last && last.facts.remaining.startsWith(la.remaining_m + ' m'));
  const dev = la.centerline_dev_m;
  const side = Math.abs(dev) < 0.05 ? 'on the centreline' : `${Math.abs(dev).toFixed(1)} m ${dev > 0 ? 'right' : 'left'}`;
  check('the full stop shows the stored centreline offset and side', last && last.facts.centreline.startsWith(side), `${last && last.facts.centreline} vs ${dev}`);
  check('the full stop shows the stored rate', last && last.facts.rate.startsWith(Math.round(flight.touchdown_rate) + ' fpm'));
  const g = Number((last && last.facts.g) || 0);
  check('a normal landing reads about 1 g', g > 0.9 && g < 1.8, last && last.facts.g);
  check('pitch reads nose up at touchdown', last && /^\+\d/.test(last.facts.pitch), last && last.facts.pitch);
  check('the landing score is shown', last && last.score === `${flight.landing_quality.score} / 88`, last && last.score);
  check('the touch-and-go is measured on the same runway', cards[0] && cards[0].facts.runway === last.facts.runway, JSON.stringify(cards[0]));
  const takeoff = await page.locator('#takeoff-card [data-field=rotation] dd').innerText().catch(() => '');
  check('the takeoff card shows the rotation distance', flight.takeoff_analysis && takeoff.startsWith(flight.takeoff_analysis.rotation_dist_m + ' m'), takeoff);

  await checkCharts(page, flight);
  const charts = await chartStates(page);
  check('the circuit draws all four charts', charts.filter((c) => c.canvas).length === 4, JSON.stringify(charts));
  const track = await drawnTrack(page);
  const storedPositions = [...(flight.phases || []), ...(flight.telemetry || [])].filter((p) => p.latitude !== 0 || p.longitude !== 0).length;
  check('the page simplifies every stored position', track && track.stored === storedPositions, `${track && track.stored} vs ${storedPositions}`);
  check('the track has as many drawn vertices as the simplified trail', track && track.vertices.length === track.expected.length &&
    track.vertices.every((v, i) => Math.abs(v[0] - track.expected[i][0]) < 1e-9 && Math.abs(v[1] - track.expected[i][1]) < 1e-9),
    track && `${track.vertices.length} drawn, ${track.expected.length} simplified`);
  check('the circuit is more than straight lines between phase changes', track && track.expected.length > (flight.phases || []).length,
    track && `${track.expected.length} vertices, ${(flight.phases || []).length} phase changes`);
  check('the runway ends are marked', track && track.ends >= 2);
  // Times of day are marked UTC (the default display setting).
  const end = (await page.locator('#timeline-end').innerText()).replace(/ UTC$/, '');
  const lastPhase = flight.phases[flight.phases.length - 1].timestamp.slice(11, 16);
  check('the timeline ends at the end of the flight', end === lastPhase, `${end} vs ${lastPhase}`);
  const cut = await page.evaluate(() => Array.from(document.querySelectorAll('#timeline [role=listitem]'))
    .filter((b) => b.scrollWidth > b.clientWidth + 1).length);
  check('no timeline label is cut', cut === 0, cut);
  await screenshots(page, 'flight-circuit');
  await page.setViewportSize({ width: 400, height: 900 });
  await page.waitForTimeout(300);
  const cutNarrow = await page.evaluate(() => Array.from(document.querySelectorAll('#timeline [role=listitem]'))
    .filter((b) => b.scrollWidth > b.clientWidth + 1).length);
  check('no timeline label is cut at 400 px', cutNarrow === 0, cutNarrow);
  await page.setViewportSize({ width: 1400, height: 900 });
  clean('replayed circuit');
}

// The landings page over a generated logbook: every landing listed, the averages, best and worst
// and the per-aircraft summary as computed here from the stored flights, the filters, the chart.
async function trendsPage(page, clean) {
  const dir = dataFolder(['--landings', '60']);
  const flights = stored(dir);
  const base = await startConnector(dir);
  const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
  const byDate = (a, b) => Date.parse(a.date) - Date.parse(b.date);
  const rank = (a, b) => (a.landing_quality.score - b.landing_quality.score) || (Math.abs(b.touchdown_rate) - Math.abs(a.touchdown_rate));
  const expect = (list) => {
    const landed = list.filter((e) => (e.full_stops || 0) + (e.touch_and_gos || 0) > 0);
    const measured = landed.filter((e) => e.landing_analysis);
    return {
      ids: landed.map((e) => e.id).sort(),
      rate: mean(landed.filter((e) => e.touchdown_rate).map((e) => Math.abs(e.touchdown_rate))).toFixed(0),
      offset: mean(measured.map((e) => Math.abs(e.landing_analysis.centerline_dev_m || 0))).toFixed(1),
      distance: mean(measured.map((e) => e.landing_analysis.touchdown_dist_m || 0)).toFixed(0),
      score: mean(measured.map((e) => e.landing_quality.score)).toFixed(1),
      // By score; the same score goes to the softer touchdown, and then to the earlier landing.
      best: [...measured].sort(byDate).reduce((b, e) => (!b || rank(e, b) > 0 ? e : b), null),
      worst: [...measured].sort(byDate).reduce((w, e) => (!w || rank(e, w) < 0 ? e : w), null),
    };
  };
  const read = () => page.evaluate(() => ({
    ids: Array.from(document.querySelectorAll('#landings-table tbody tr')).map((r) => r.dataset.id).sort(),
    count: document.getElementById('landing-count').innerText,
    rate: document.getElementById('avg-rate').innerText,
    offset: document.getElementById('avg-offset').innerText,
    distance: document.getElementById('avg-distance').innerText,
    score: document.getElementById('avg-score').innerText,
    best: document.getElementById('best').getAttribute('href'),
    worst: document.getElementById('worst').getAttribute('href'),
    types: Array.from(document.querySelectorAll('#by-aircraft tbody tr')).map((r) => [r.cells[0].innerText, r.cells[1].innerText]),
    chart: window.__landingsChart ? window.__landingsChart.data[0].length : 0,
  }));

  await page.goto(base + '/landings');
  check('the Landings tab is in the header and active', (await page.locator('header nav a.active').innerText()) === 'Landings');
  const all = expect(flights);
  const shown = await read();
  check('every landing of the logbook is listed', JSON.stringify(shown.ids) === JSON.stringify(all.ids), `${shown.ids.length} shown, ${all.ids.length} stored`);
  check('flights that ended in the air are left out', all.ids.length < flights.length);
  check('the landing count', shown.count === String(all.ids.length), shown.count);
  check('the average rate', shown.rate === all.rate, `${shown.rate} vs ${all.rate}`);
  check('the average centreline offset', shown.offset === all.offset, `${shown.offset} vs ${all.offset}`);
  check('the average touchdown distance', shown.distance === all.distance, `${shown.distance} vs ${all.distance}`);
  check('the average score', shown.score === all.score, `${shown.score} vs ${all.score}`);
  check('the best landing', shown.best === '/flight?id=' + all.best.id, shown.best);
  check('the worst landing', shown.worst === '/flight?id=' + all.worst.id, shown.worst);
  check('the chart has a point per landing', shown.chart === all.ids.length, shown.chart);
  const byType = {};
  all.ids.forEach((id) => { const e = flights.find((f) => f.id === id); byType[e.aircraft_type] = (byType[e.aircraft_type] || 0) + 1; });
  check('a summary line per aircraft type', shown.types.length === 3 && shown.types.every(([type, n]) => String(byType[type]) === n), JSON.stringify(shown.types));
  await screenshots(page, 'landings');
  clean('landings page');

  // Filtering by type, then by airport as well.
  await page.selectOption('#filter-type', 'A20N');
  await page.waitForURL(/type=A20N/);
  const a20n = expect(flights.filter((e) => e.aircraft_type === 'A20N'));
  const typeShown = await read();
  check('filtered by aircraft type', JSON.stringify(typeShown.ids) === JSON.stringify(a20n.ids) && typeShown.rate === a20n.rate &&
    typeShown.score === a20n.score, JSON.stringify(typeShown));
  await page.selectOption('#filter-airport', 'KSEA');
  await page.waitForURL(/airport=KSEA/);
  const both = expect(flights.filter((e) => e.aircraft_type === 'A20N' && e.arrival_icao === 'KSEA'));
  const bothShown = await read();
  check('filtered by type and airport', JSON.stringify(bothShown.ids) === JSON.stringify(both.ids) && bothShown.distance === both.distance,
    JSON.stringify(bothShown));
  await page.goto(base + '/landings?type=B738');
  check('a filter without landings says so', /No landing matches/.test(await page.locator('#no-landings').innerText()));
  clean('landings filters');

  const empty = await startConnector(dataFolder(null));
  await page.goto(empty + '/landings');
  check('an empty logbook says there is no landing yet', /No landing is in the logbook yet/.test(await page.locator('#no-landings').innerText()));
  clean('empty landings page');
}

async function main() {
  fs.mkdirSync(outDir, { recursive: true });
  const context = await common.launchContext(chromium, { timezoneId: 'UTC' });
  try {
    await common.offline(context);
    await context.addInitScript(() => { try { localStorage.setItem('vorna_onboarding_seen', 'true'); } catch (e) { /* none */ } });
    const page = context.pages()[0] || await context.newPage();
    const problems = common.collectProblems(page, /ERR_INTERNET_DISCONNECTED/);
    const clean = (name) => { check(name + ' has no page errors', problems.length === 0, problems.join(' | ')); problems.length = 0; };
    await partialFlights(page, clean);
    await trendsPage(page, clean);
    await replayedCircuit(page, clean);
  } finally {
    await context.close();
  }
}

common.run(main);
