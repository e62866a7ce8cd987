// Browser test of the downloads and of the display settings on the flight page: GPX and KML for
// one flight and for a filtered logbook view, checked against the GPX 1.1 and KML 2.2 schemas with
// xmllint; the extended CSV read back with csv-parse; the flight page's altitude, speed, hours and
// times in the units and time zone the pilot chose; refusals of bad links. The browser runs in
// New York time so that local time and UTC differ.
// Usage: node exports.cjs <vorna-connect> <seed tool> <assets folder> <artefact folder>
// The schemas come from the test set-up (scripts/install-deps.sh test), or VORNA_SCHEMA_DIR.
'use strict';
const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const common = require('./common.cjs');
const { check } = common;

const [connectBin, seedBin, assetsDir, outDir] = process.argv.slice(2);
const requireAsset = common.assetRequire(assetsDir);
const { chromium } = requireAsset('playwright-core');
const { parse: parseCSV } = requireAsset('csv-parse/sync');

const schemaDir = process.env.VORNA_SCHEMA_DIR || '/usr/local/share/vornalog-test/schemas';
const kGPXSchema = path.join(schemaDir, 'Topografix_gpx11.xsd');
const kKMLSchema = path.join(schemaDir, 'ogckml22.xsd');

// What the seed tool's --tracks flights hold (seed_logbook.cpp, trackFlights).
const kFirst = 'trk-eddf-egll';
const kFirstPoints = 481 + 600 + 1200;  // samples and detailed points, none at the same moment
const kFirstPhases = 9;                  // stretches of its phase timeline
const kPacificPoints = 421;

// xmllint's complaint, or '' when the file is well formed (and valid against `schema`).
function xmllint(file, schema) {
  try {
    execFileSync('xmllint', ['--noout', '--nonet', ...(schema ? ['--schema', schema] : []), file], { stdio: 'pipe' });
    return '';
  } catch (e) {
    return String(e.stderr || e.message).slice(0, 2000);
  }
}

function count(text, re) { return (text.match(re) || []).length; }

async function download(page, selector, name) {
  const [dl] = await Promise.all([page.waitForEvent('download'), page.click(selector)]);
  const file = path.join(outDir, name);
  await dl.saveAs(file);
  return { file, text: fs.readFileSync(file, 'utf8'), suggested: dl.suggestedFilename() };
}

function checkGPX(name, file, text, tracks, points) {
  check(name + ': valid against the GPX 1.1 schema', xmllint(file, kGPXSchema) === '', xmllint(file, kGPXSchema));
  check(name + ': ' + tracks + ' track(s)', count(text, /<trk>/g) === tracks, count(text, /<trk>/g));
  if (points !== undefined) check(name + ': ' + points + ' points', count(text, /<trkpt /g) === points, count(text, /<trkpt /g));
  check(name + ': every point has elevation and time',
    count(text, /<trkpt [^>]*><ele>-?[0-9.]+<\/ele><time>[0-9T:.Z-]+<\/time><\/trkpt>/g) === count(text, /<trkpt /g));
}

function checkKML(name, file, text, folders) {
  check(name + ': valid against the KML 2.2 schema', xmllint(file, kKMLSchema) === '', xmllint(file, kKMLSchema));
  check(name + ': ' + folders + ' flight folder(s)', count(text, /<Folder>/g) === folders, count(text, /<Folder>/g));
  const defined = new Set([...text.matchAll(/<Style id="([^"]+)">/g)].map((m) => m[1]));
  const used = [...text.matchAll(/<styleUrl>#([^<]+)<\/styleUrl>/g)].map((m) => m[1]);
  check(name + ': every stretch has a phase style', used.every((u) => defined.has(u)), used.filter((u) => !defined.has(u)).join(','));
  return used;
}

// The coordinate tuples of every <coordinates> element.
function coordinates(text) {
  return [...text.matchAll(/<coordinates>([^<]*)<\/coordinates>/g)].flatMap((m) => m[1].trim().split(/\s+/));
}

async function main() {
  fs.mkdirSync(outDir, { recursive: true });
  check('the GPX and KML schemas are installed (scripts/install-deps.sh test)',
    fs.existsSync(kGPXSchema) && fs.existsSync(kKMLSchema), schemaDir);
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorna-e2e-exports-'));
  execFileSync(seedBin, [path.join(dataDir, 'logbook.db'), '--tracks']);
  const { base } = await common.startConnector(connectBin, dataDir, { args: ['-db', path.join(dataDir, 'logbook.db')] });

  const context = await common.launchContext(chromium, { acceptDownloads: true, timezoneId: 'America/New_York' });
  try {
    await common.offline(context);
    const page = context.pages()[0] || await context.newPage();
    const problems = common.collectProblems(page);
    const clean = (name) => { check(name + ' has no console errors', problems.length === 0, problems.join(' | ')); problems.length = 0; };
    await context.addInitScript(() => { try { localStorage.setItem('vorna_onboarding_seen', 'true'); } catch (e) { /* none */ } });
    const post = (url, body) => page.evaluate(([u, b]) => fetch(u, { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(b) }).then((r) => r.status), [url, body]);

    // One flight, as stored: feet, knots, hours, UTC ------------------------------------------
    await page.goto(base + '/flight?id=' + kFirst);
    const text = async (sel) => (await page.textContent(sel)).trim();
    check('altitude in feet', await text('#max-alt') === '36000' && await text('#max-alt-unit') === 'ft MSL',
      await text('#max-alt') + ' ' + await text('#max-alt-unit'));
    check('speed in knots', await text('#max-speed') === '290' && await text('#max-speed-unit') === 'kts');
    check('the date has the year', (await text('#flight-date')).includes('2025'), await text('#flight-date'));
    const axis = await page.locator('.timeline-axis time').allInnerTexts();
    // The axis runs from the first phase to the end of the flight (the last record, Parked at 11:10).
    check('times of day are marked UTC', axis[0] === '09:50 UTC' && axis[1] === '11:10 UTC', axis.join(' '));
    await page.screenshot({ path: path.join(outDir, 'flight-utc.png'), fullPage: true });

    const gpx = await download(page, '#download-gpx', 'flight.gpx');
    check('flight GPX is named for the flight', gpx.suggested === 'vornalog-EDDF-EGLL-2025-06-01.gpx', gpx.suggested);
    checkGPX('flight GPX', gpx.file, gpx.text, 1, kFirstPoints);
    check('flight GPX starts at off-blocks', gpx.text.includes('<ele>110.9</ele><time>2025-06-01T09:50:00Z</time>'));
    check('flight GPX remarks escaped, the control character dropped',
      gpx.text.includes('<cmt>Gusty &lt;crosswind&gt; &amp; &quot;wet&quot; &apos;runway&apos;  50% _done</cmt>') &&
      !gpx.text.includes('\x01'));

    const kml = await download(page, '#download-kml', 'flight.kml');
    check('flight KML is named for the flight', kml.suggested === 'vornalog-EDDF-EGLL-2025-06-01.kml', kml.suggested);
    const used = checkKML('flight KML', kml.file, kml.text, 1);
    check('flight KML: one stretch per phase of the timeline', used.length === kFirstPhases, used.join(','));
    check('flight KML: take-off, climb and approach coloured as on the page',
      kml.text.includes('<Style id="phase-takeoff"><LineStyle><color>ff80de4a</color>') &&
      kml.text.includes('<Style id="phase-climb"><LineStyle><color>fff8bd38</color>') &&
      kml.text.includes('<Style id="phase-approach"><LineStyle><color>ff24bffb</color>'));
    // Each stretch begins where the one before ended, so the line has no gaps.
    check('flight KML: every point, plus the joins', coordinates(kml.text).length === kFirstPoints + kFirstPhases - 1,
      coordinates(kml.text).length);
    clean('flight downloads');

    // The same page in the pilot's units and time zone -----------------------------------------
    check('display settings saved', await post('/api/appearance/settings',
      { altitude_unit: 'm', speed_unit: 'kmh', time_display: 'local', hours_format: 'hhmm' }) === 200);
    await page.reload();
    check('altitude in metres', await text('#max-alt') === String(Math.round(36000 * 0.3048)) && await text('#max-alt-unit') === 'm MSL',
      await text('#max-alt') + ' ' + await text('#max-alt-unit'));
    check('speed in km/h', await text('#max-speed') === String(Math.round(290 * 1.852)) && await text('#max-speed-unit') === 'km/h',
      await text('#max-speed') + ' ' + await text('#max-speed-unit'));
    const localAxis = await page.locator('.timeline-axis time').allInnerTexts();
    check('times of day in local time', localAxis[0] === '05:50' && localAxis[1] === '07:10', localAxis.join(' '));
    const tip = await page.locator('#timeline > div').first().getAttribute('title');
    check('phase tooltips in local time too', tip.endsWith('05:50'), tip);
    check('hours as hh:mm on the flight page', (await page.locator('.card .hours').first().innerText()).trim() === '1:12');
    await page.screenshot({ path: path.join(outDir, 'flight-local-metric.png'), fullPage: true });
    await page.setViewportSize({ width: 400, height: 900 });
    check('at 400 px the flight page fits its width',
      await page.evaluate(() => document.documentElement.scrollWidth <= document.documentElement.clientWidth));
    await page.screenshot({ path: path.join(outDir, 'flight-400.png'), fullPage: true });
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.goto(base + '/logbook');
    const dates = await page.locator('#flights tbody time').allInnerTexts();
    check('logbook dates have the year', dates.length === 4 && dates.every((d) => d.includes('2025')), dates.join(' | '));
    await post('/api/appearance/settings', { altitude_unit: 'ft', speed_unit: 'kt', time_display: 'utc', hours_format: 'decimal' });
    clean('display settings');

    // The whole logbook and a filtered view -------------------------------------------------
    await page.goto(base + '/logbook');
    const all = await download(page, '#export-gpx', 'logbook.gpx');
    check('logbook GPX is named for the set', all.suggested === 'vornalog-flights.gpx', all.suggested);
    checkGPX('logbook GPX', all.file, all.text, 4, kFirstPoints + kPacificPoints + 8);
    const allKml = await download(page, '#export-kml', 'logbook.kml');
    checkKML('logbook KML', allKml.file, allKml.text, 4);

    await page.goto(base + '/logbook?q=RJAA');
    check('the view\'s links carry its filter', (await page.getAttribute('#export-gpx', 'href')) === '/export/gpx?q=RJAA' &&
      (await page.getAttribute('#export-kml', 'href')) === '/export/kml?q=RJAA' &&
      (await page.getAttribute('#export-csv-extended', 'href')) === '/export/csv?form=extended&q=RJAA');
    const pacific = await download(page, '#export-gpx', 'filtered.gpx');
    checkGPX('filtered GPX', pacific.file, pacific.text, 1, kPacificPoints);
    const lons = [...pacific.text.matchAll(/ lon="([^"]+)"/g)].map((m) => parseFloat(m[1]));
    check('across the 180th meridian longitudes run on from the other side',
      lons.some((l) => l > 179) && lons.some((l) => l < -179) && lons.every((l) => l >= -180 && l < 180));
    const pacificKml = await download(page, '#export-kml', 'filtered.kml');
    checkKML('filtered KML', pacificKml.file, pacificKml.text, 1);
    check('filtered KML: every point of the flight', coordinates(pacificKml.text).length ===
      kPacificPoints + count(pacificKml.text, /<Placemark>/g) - 1, coordinates(pacificKml.text).length);
    await page.setViewportSize({ width: 400, height: 900 });
    check('at 400 px the logbook with its downloads fits its width',
      await page.evaluate(() => document.documentElement.scrollWidth <= document.documentElement.clientWidth));
    await page.screenshot({ path: path.join(outDir, 'logbook-exports-400.png'), fullPage: true });
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.screenshot({ path: path.join(outDir, 'logbook-exports.png'), fullPage: true });
    clean('logbook downloads');

    // Extended CSV ----------------------------------------------------------------------------
    await page.goto(base + '/logbook');
    const plain = await download(page, '#export-csv', 'logbook.csv');
    const ext = await download(page, '#export-csv-extended', 'logbook-extended.csv');
    const rows = parseCSV(ext.text, { columns: true });
    const plainHeader = plain.text.slice(0, plain.text.indexOf('\n'));
    check('extended CSV keeps the plain columns first', ext.text.startsWith(plainHeader + ',Block Off (UTC),'));
    check('extended CSV has every flight', rows.length === 4, rows.length);
    const egll = rows.find((r) => r['Arrival'] === 'EGLL');
    const want = { 'Block Off (UTC)': '09:50', 'Takeoff (UTC)': '10:00', 'Landing (UTC)': '11:02', 'Block On (UTC)': '11:10',
      'Taxi Out (h)': '0.17', 'Landing Runway': '27L', 'Touchdown Distance (ft)': '1312', 'Touchdown Distance (m)': '400',
      'Centreline Offset (m)': '1.8', 'Landing Score': '82' };
    const wrong = egll ? Object.keys(want).filter((k) => egll[k] !== want[k]).map((k) => k + '=' + egll[k]) : ['no row'];
    check('extended CSV: times of day, taxi-out and the landing', wrong.length === 0, wrong.join(', '));
    const empty = rows.find((r) => r['Departure'] === 'LOWW');
    check('extended CSV: a flight with nothing measured has empty cells',
      empty && empty['Block Off (UTC)'] === '' && empty['Landing Runway'] === '' && empty['Landing Score'] === '');
    check('extended CSV: formulas are defused', empty && empty['Registration'] === "'@SUM(1)" &&
      empty['Remarks'].startsWith("'=HYPERLINK("), empty && empty['Registration'] + ' ' + empty['Remarks']);
    clean('extended CSV');

    // Bad links and literal filters -----------------------------------------------------------
    for (const url of ['/export/gpx?id=no-such-flight', '/export/kml?id=']) {
      const r = await page.goto(base + url);
      check(url + ' is the 404 page', r.status() === 404 && await page.locator('#back-to-logbook').isVisible());
    }
    check('a flight can be deleted', await post('/api/flights/delete', { id: 'trk-deleted' }) === 200);
    const gone = await page.goto(base + '/export/kml?id=trk-deleted');
    check('a deleted flight\'s track is the 404 page', gone.status() === 404 && await page.locator('#back-to-logbook').isVisible());
    await page.screenshot({ path: path.join(outDir, 'export-404.png') });
    const fetchText = (url) => page.evaluate((u) => fetch(u).then((r) => r.text().then((t) => [r.status, t])), url);
    const [pctStatus, pct] = await fetchText('/export/gpx?q=' + encodeURIComponent('%'));
    check('a search for % finds the one remark that holds it', pctStatus === 200 && count(pct, /<trk>/g) === 1, count(pct, /<trk>/g));
    const [sqlStatus, sql] = await fetchText('/export/gpx?q=' + encodeURIComponent("' OR 1=1 --<b>"));
    fs.writeFileSync(path.join(outDir, 'metacharacters.gpx'), sql);
    check('a search with SQL and HTML metacharacters finds nothing and is still a valid GPX',
      sqlStatus === 200 && count(sql, /<trk>/g) === 0 && xmllint(path.join(outDir, 'metacharacters.gpx'), kGPXSchema) === '');
    const [badStatus] = await fetchText('/export/kml?from=2025-02-30');
    check('a filter the logbook cannot read is refused', badStatus === 400, badStatus);
    // The refusals above are the browser's only complaints here.
    const refused = /status of (404|400) .*@ http:\/\/127\.0\.0\.1:\d+\/export\/(gpx\?id=no-such-flight|kml\?id=|kml\?id=trk-deleted|kml\?from=2025-02-30)$/;
    const expected = problems.filter((p) => refused.test(p)).length;
    check('the browser saw the four refusals', expected === 4, problems.join(' | '));
    problems.splice(0, problems.length, ...problems.filter((p) => !refused.test(p)));
    clean('bad input');
  } finally {
    await context.close();
  }
}

common.run(main);
