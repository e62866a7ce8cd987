// Browser test of the logbook page over a generated logbook of 5,000 flights: pages and orders,
// search and filters with their sums, the view kept in the address, corrections with their
// errors, deleting with undo, the keyboard, and the page at 400 px. The right answers come from
// the formula the seed tool generates the flights by (generatedFlight), not from the page.
// Usage: node logbook.cjs <vorna-connect> <seed tool> <assets folder> <artefact folder>
'use strict';
const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const common = require('./common.cjs');
const { check } = common;

const [connectBin, seedBin, assetsDir, outDir] = process.argv.slice(2);
const { chromium } = common.assetRequire(assetsDir)('playwright-core');

const kCount = 5000;
const kPage = 50;

// The seed tool's formula (seed_logbook.cpp, generated).
function generatedFlight(i) {
  const types = ['C172', 'A20N', 'B738', 'DA40', 'TBM9'];
  const airports = ['EDDF', 'EGLL', 'LFPG', 'KJFK', 'KBOS', 'LOWW', 'EHAM'];
  const real = 0.5 + (i % 10) * 0.25;
  return {
    id: 'gen-' + String(i).padStart(5, '0'),
    date: new Date(Date.UTC(2020, 0, 1, 12) + i * 8 * 3600 * 1000).toISOString().slice(0, 10),
    from: airports[i % 7],
    to: airports[(i * 3 + 1) % 7],
    type: types[i % 5],
    reg: 'D-E' + (100 + i % 50),
    callsign: 'VRN' + i,
    sim: i % 3 === 0 ? 'X-Plane 12' : 'MSFS 2024',
    rules: i % 4 === 0 ? 'VFR' : 'IFR',
    real,
    night: i % 6 === 0 ? 0.5 : 0,
    fullStops: i % 250 === 0 ? 0 : 1,
    remarks: i % 97 === 0 ? 'checkride 100% done_' : '',
    n: i,
  };
}
const flights = Array.from({ length: kCount }, (_, i) => generatedFlight(i));

const kAirports = ['"id","ident","type","name","latitude_deg","longitude_deg","elevation_ft","iso_country"',
  '1,"EDDF","large_airport","Frankfurt",50.03,8.57,364,"DE"', '2,"EGLL","large_airport","Heathrow",51.47,-0.46,83,"GB"',
  '3,"LFPG","large_airport","Paris CDG",49.01,2.55,392,"FR"', '4,"KJFK","large_airport","Kennedy",40.64,-73.78,13,"US"',
  '5,"KBOS","large_airport","Logan",42.36,-71.0,20,"US"', '6,"LOWW","large_airport","Vienna",48.11,16.57,600,"AT"',
  '7,"EHAM","large_airport","Schiphol",52.31,4.76,-11,"NL"'].join('\n') + '\n';

const newestFirst = (a, b) => b.n - a.n;
function contains(text, q) { return text.toLowerCase().includes(q.toLowerCase()); }
function matches(f, { q = '', type = '', sim = '', light = '', from = '', to = '' } = {}) {
  if (q && ![f.from, f.to, f.type, f.reg, f.callsign, f.remarks].some((t) => contains(t, q))) return false;
  if (type && f.type !== type) return false;
  if (sim && f.sim !== sim) return false;
  if (light === 'night' && !(f.night > 0)) return false;
  if (light === 'day' && f.night > 0) return false;
  if (from && f.date < from) return false;
  if (to && f.date > to) return false;
  return true;
}
const sumHours = (list) => list.reduce((s, f) => s + f.real, 0).toFixed(1);

async function rowIds(page) {
  return page.$$eval('#flights tbody tr:not([hidden])', (rows) => rows.map((r) => r.dataset.id));
}
function sameIds(name, got, want) {
  check(name, JSON.stringify(got) === JSON.stringify(want), `got ${got.slice(0, 3)}… (${got.length}), want ${want.slice(0, 3)}… (${want.length})`);
}

async function main() {
  fs.mkdirSync(outDir, { recursive: true });
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorna-logbook-e2e-'));
  execFileSync(seedBin, [path.join(dataDir, 'logbook.db'), '--generated', String(kCount)]);
  fs.writeFileSync(path.join(dataDir, 'airports.csv'), kAirports);
  const env = {};
  for (const name of ['VORNALOG_CLOUD_URL', 'VORNALOG_SIMBRIEF_URL', 'VORNALOG_PHOTOS_URL']) env[name] = 'http://127.0.0.1:9';
  const { base } = await common.startConnector(connectBin, dataDir, { args: ['-db', path.join(dataDir, 'logbook.db')], env });

  const context = await common.launchContext(chromium);
  try {
    await common.offline(context);
    // The first-run card is another test's; here it would only cover the page.
    await context.addInitScript(() => { try { localStorage.setItem('vorna_onboarding_seen', 'true'); } catch (e) { /* none */ } });
    const page = context.pages()[0] || await context.newPage();
    const problems = common.collectProblems(page);
    const clean = (name) => { check(name + ' has no console errors', problems.length === 0, problems.join(' | ')); problems.length = 0; };
    const onboarding = async () => {
      const card = page.locator('.onboarding .skip');
      if (await card.count()) await card.click();
    };

    // Pages ----------------------------------------------------------------------------------
    await page.goto(base + '/logbook');
    await onboarding();
    const newest = flights.slice().sort(newestFirst);
    sameIds('first page is the 50 newest flights', await rowIds(page), newest.slice(0, kPage).map((f) => f.id));
    check('every flight is counted', (await page.textContent('#total-flights')).trim() === String(kCount));
    check('one hundred pages', (await page.textContent('#page-count')).trim() === String(kCount / kPage));
    await page.screenshot({ path: path.join(outDir, 'logbook-5000-1400.png') });
    await page.click('#page-next');
    await page.waitForURL(/page=2/);
    sameIds('next page continues where the first ended', await rowIds(page), newest.slice(kPage, 2 * kPage).map((f) => f.id));
    await page.click('#page-last');
    await page.waitForURL(/page=100/);
    sameIds('last page ends with the oldest flight', await rowIds(page), newest.slice(kCount - kPage).map((f) => f.id));
    clean('paging');

    // Orders ---------------------------------------------------------------------------------
    await page.goto(base + '/logbook');
    await page.click('#flights thead a:has-text("Real")');
    await page.waitForURL(/sort=real/);
    const byRealDesc = flights.slice().sort((a, b) => b.real - a.real || newestFirst(a, b));
    sameIds('real hours, longest first, newest among equals', await rowIds(page), byRealDesc.slice(0, kPage).map((f) => f.id));
    check('the ordered column says so', await page.getAttribute('#flights thead th:nth-child(6)', 'aria-sort') === 'descending');
    await page.click('#flights thead a:has-text("Real")');
    await page.waitForURL(/dir=asc/);
    const byRealAsc = flights.slice().sort((a, b) => a.real - b.real || newestFirst(a, b));
    sameIds('choosing it again turns the order', await rowIds(page), byRealAsc.slice(0, kPage).map((f) => f.id));
    await page.click('#page-next');
    await page.waitForURL(/page=2/);
    sameIds('pages keep the order', await rowIds(page), byRealAsc.slice(kPage, 2 * kPage).map((f) => f.id));
    await page.click('#flights thead a:has-text("Aircraft")');
    await page.waitForURL(/sort=type/);
    const byType = flights.slice().sort((a, b) => a.type.localeCompare(b.type) || newestFirst(a, b));
    sameIds('aircraft type from A, and the page starts again', await rowIds(page), byType.slice(0, kPage).map((f) => f.id));
    clean('ordering');

    // Search and filters ---------------------------------------------------------------------
    await page.goto(base + '/logbook');
    await page.fill('#filter-q', 'vrn123');
    await Promise.all([page.waitForURL(/q=vrn123/), page.press('#filter-q', 'Enter')]);
    let want = flights.filter((f) => matches(f, { q: 'vrn123' })).sort(newestFirst);
    sameIds('a search finds every flight with the text', await rowIds(page), want.map((f) => f.id));
    check('the view counts its flights', (await page.textContent('#view-flights')).trim() === String(want.length));
    check('and sums their hours', (await page.textContent('#view-real-hours')).trim() === sumHours(want));
    check('while the logbook totals stay', (await page.textContent('#total-flights')).trim() === String(kCount));

    await page.goto(base + '/logbook');
    await page.selectOption('#filter-type', 'C172');
    await page.selectOption('#filter-sim', 'X-Plane 12');
    await page.selectOption('#filter-light', 'night');
    await Promise.all([page.waitForURL(/type=C172/), page.click('#filters button[type=submit]')]);
    want = flights.filter((f) => matches(f, { type: 'C172', sim: 'X-Plane 12', light: 'night' })).sort(newestFirst);
    sameIds('filters combine', await rowIds(page), want.slice(0, kPage).map((f) => f.id));
    check('filtered count', (await page.textContent('#view-flights')).trim() === String(want.length), await page.textContent('#view-flights'));
    check('filtered hours', (await page.textContent('#view-real-hours')).trim() === sumHours(want));
    const filteredURL = page.url();
    await page.reload();
    sameIds('a reload keeps the view', await rowIds(page), want.slice(0, kPage).map((f) => f.id));
    check('and its choices', await page.inputValue('#filter-type') === 'C172' && await page.inputValue('#filter-light') === 'night');

    await page.goto(base + '/logbook?from=2021-01-01&to=2021-01-31');
    want = flights.filter((f) => matches(f, { from: '2021-01-01', to: '2021-01-31' })).sort(newestFirst);
    sameIds('a date range, both ends included', await rowIds(page), want.slice(0, kPage).map((f) => f.id));
    check('and all of it counted', (await page.textContent('#view-flights')).trim() === String(want.length));

    await page.locator('#totals-by summary').click();
    await page.waitForSelector('#groups-table tbody tr');
    const groups = await page.$$eval('#groups-table tbody tr', (rows) => rows.map((r) => [r.cells[0].textContent, r.cells[1].textContent]));
    const typeCounts = {};
    for (const f of want) typeCounts[f.type] = (typeCounts[f.type] || 0) + 1;
    check('sums per aircraft type for the view', groups.length === Object.keys(typeCounts).length &&
      groups.every(([k, n]) => String(typeCounts[k]) === n), JSON.stringify(groups));
    await page.click('#totals-by [data-group=year]');
    await page.waitForFunction(() => document.querySelector('#group-key-head').textContent === 'Year' &&
      document.querySelectorAll('#groups-table tbody tr').length === 1);
    check('and per year', (await page.textContent('#groups-table tbody tr th')).trim() === '2021');
    clean('filters');

    // Text is taken literally and shown as text.
    const hostile = `<b>x</b>' OR 1=1 --`;
    await page.goto(base + '/logbook?q=' + encodeURIComponent(hostile));
    check('markup and SQL in a search find nothing', await page.locator('#no-match').isVisible());
    check('and stay text in the search box', await page.inputValue('#filter-q') === hostile);
    check('no element came from the search', await page.locator('main b').count() === 0);
    await page.goto(base + '/logbook?q=' + encodeURIComponent('100% done_'));
    want = flights.filter((f) => matches(f, { q: '100% done_' }));
    check('wildcard characters are letters', (await page.textContent('#view-flights')).trim() === String(want.length));
    await page.goto(base + '/logbook?q=VRN4750');
    check('a flight that ended in the air is marked', await page.locator('tr[data-id="gen-04750"] .incomplete-badge').count() === 1);
    const pageOf = async (id) => (await fetch(base + '/flight?id=' + id)).text();
    check('and on its own page', (await pageOf('gen-04750')).includes('id="incomplete"') &&
      !(await pageOf('gen-04751')).includes('id="incomplete"'));
    await page.goto(base + '/logbook?from=2021-02-30&sort=bogus');
    check('bad address values are named', (await page.locator('#view-problems li').count()) === 2);
    clean('literal search');

    // Corrections ----------------------------------------------------------------------------
    await page.goto(base + '/logbook');
    const row = page.locator('tr[data-id="gen-04999"]');
    await row.locator('.edit-btn').click();
    await page.fill('#edit-form [name=departure_icao]', 'ZZZZ');
    await page.click('#edit-save');
    await page.waitForFunction(() => document.querySelector('#edit-error').textContent !== '');
    check('an unknown airport is refused in words', (await page.textContent('#edit-error')) === 'Unknown airport code.');
    check('and the field is marked', await page.getAttribute('#edit-form [name=departure_icao]', 'aria-invalid') === 'true');
    await page.fill('#edit-form [name=departure_icao]', 'EGLL');
    await page.fill('#edit-form [name=aircraft_type]', ' ');
    await page.click('#edit-save');
    await page.waitForFunction(() => document.querySelector('#edit-error').textContent.includes('empty'));
    check('an empty aircraft type is refused', (await page.textContent('#edit-error')) === 'This field must not be empty.');
    // The two refusals answered 400, which the browser reports on its console; nothing else may.
    problems.splice(0, problems.length, ...problems.filter((p) => !p.includes('400 (Bad Request) @ ' + base + '/api/flights/update')));
    await page.fill('#edit-form [name=aircraft_type]', 'c182');
    await page.fill('#edit-form [name=remarks]', 'corrected by the test <i>');
    await Promise.all([page.waitForEvent('load'), page.click('#edit-save')]);
    check('the correction is stored', (await row.locator('.from').textContent()) === 'EGLL' &&
      (await row.locator('.type').textContent()) === 'C182');
    await page.goto(base + '/logbook?q=' + encodeURIComponent('corrected by the test'));
    sameIds('and found by its new remarks', await rowIds(page), ['gen-04999']);
    const flightPage = await (await fetch(base + '/flight?id=gen-04998')).text();
    check('the other flights are untouched', !flightPage.includes('corrected by the test'));
    clean('corrections');

    // Deleting with undo ---------------------------------------------------------------------
    await page.goto(base + '/logbook');
    page.once('dialog', (d) => d.accept());
    await page.locator('tr[data-id="gen-04998"] .delete-btn').click();
    await page.waitForSelector('#toast:not([hidden])');
    await page.waitForFunction((n) => document.querySelector('#total-flights').textContent === String(n), kCount - 1);
    check('a deleted flight leaves the list and the totals', await page.locator('tr[data-id="gen-04998"]').isHidden());
    await page.click('#undo-btn');
    await page.waitForFunction((n) => document.querySelector('#total-flights').textContent === String(n), kCount);
    check('undo brings it back', await page.locator('tr[data-id="gen-04998"]').isVisible());
    page.once('dialog', (d) => d.accept());
    await page.locator('tr[data-id="gen-04998"] .delete-btn').click();
    await page.waitForSelector('#toast:not([hidden])');
    await page.reload();
    check('without undo it stays deleted', await page.locator('tr[data-id="gen-04998"]').count() === 0 &&
      (await page.textContent('#total-flights')).trim() === String(kCount - 1));
    page.once('dialog', (d) => d.dismiss());
    await page.locator('tr[data-id="gen-04997"] .delete-btn').click();
    check('a declined confirmation deletes nothing', await page.locator('tr[data-id="gen-04997"]').isVisible());
    clean('delete');

    // Hours as hh:mm when the pilot chose so -------------------------------------------------
    const saved = await page.evaluate(() => fetch('/api/appearance/settings', { method: 'POST',
      headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ hours_format: 'hhmm' }) }).then((r) => r.status));
    check('the hours form is a setting', saved === 200, saved);
    await page.reload();
    const left = flights.filter((f) => f.id !== 'gen-04998');
    const minutes = Math.round(left.reduce((s, f) => s + f.real, 0) * 60);
    const hhmm = Math.floor(minutes / 60) + ':' + String(minutes % 60).padStart(2, '0');
    check('total hours shown as hh:mm', (await page.textContent('#real-hours')).trim() === hhmm, await page.textContent('#real-hours'));
    const firstReal = await page.textContent('tr[data-id="gen-04999"] td[data-hours]');
    check('and each flight\'s', firstReal.trim() === '2:45', firstReal);
    await page.evaluate(() => fetch('/api/appearance/settings', { method: 'POST',
      headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ hours_format: 'decimal' }) }));
    clean('hours form');

    // Keyboard and narrow screens -------------------------------------------------------------
    await page.focus('tr[data-id="gen-04997"]');
    await Promise.all([page.waitForURL(/\/flight\?id=gen-04997/, { timeout: 10000 }).catch(() => {}), page.keyboard.press('Enter')]);
    check('Enter on a row opens its flight', page.url().endsWith('/flight?id=gen-04997'), page.url());
    await page.setViewportSize({ width: 400, height: 900 });
    await page.goto(filteredURL);
    const fits = await page.evaluate(() => document.documentElement.scrollWidth <= document.documentElement.clientWidth);
    check('at 400 px the logbook fits its width', fits);
    check('and each flight is a card', await page.$eval('#flights tbody tr', (r) => getComputedStyle(r).display) === 'block');
    await page.screenshot({ path: path.join(outDir, 'logbook-5000-400.png'), fullPage: false });
    clean('narrow');
  } finally {
    await context.close();
  }
}

common.run(main);
