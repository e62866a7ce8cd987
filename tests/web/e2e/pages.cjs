// Browser test of the local web interface: the real vorna-connect with a logbook seeded through
// the store, driven in headless Chromium. One browser session visits every page.
// Usage: node pages.cjs <vorna-connect> <seed tool> <assets folder with node_modules> <artefact folder>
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

async function startConnector(dataDir, lang) {
  const args = ['-db', path.join(dataDir, 'logbook.db')];
  if (lang) args.push('-lang', lang);
  return (await common.startConnector(connectBin, dataDir, { args })).base;
}

async function main() {
  fs.mkdirSync(outDir, { recursive: true });
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorna-e2e-'));
  const dataDirDe = fs.mkdtempSync(path.join(os.tmpdir(), 'vorna-e2e-de-'));
  execFileSync(seedBin, [path.join(dataDir, 'logbook.db')]);
  execFileSync(seedBin, [path.join(dataDirDe, 'logbook.db')]);
  const base = await startConnector(dataDir);
  const baseDe = await startConnector(dataDirDe, 'de');

  const context = await common.launchContext(chromium, { acceptDownloads: true });
  try {
    await common.offline(context);
    const page = context.pages()[0] || await context.newPage();
    const problems = common.collectProblems(page);
    const clean = (name) => { check(name + ' has no console errors', problems.length === 0, problems.join(' | ')); problems.length = 0; };

    // Logbook ---------------------------------------------------------------------------------
    await page.goto(base + '/logbook');
    const overlay = page.locator('.onboarding');
    check('first visit shows the onboarding card', await overlay.isVisible());
    await overlay.locator('.skip').click();
    await overlay.waitFor({ state: 'detached' });
    check('logbook lists the seeded flights', await page.locator('#flights tbody tr').count() === 3);
    check('total flights card', (await page.textContent('#total-flights')).trim() === '3');
    check('real hours total', (await page.textContent('#real-hours')).trim() === '3.6');
    check('landings total', (await page.textContent('#total-landings')).trim() === '3');
    const hostileRow = page.locator('tr[data-id="33333333-3333-4333-8333-333333333333"]');
    check('hostile texts show as text', (await hostileRow.innerText()).includes('<img src=x onerror=window.__pwned=1>'));
    check('no injected script ran on the logbook', await page.evaluate(() => window.__pwned === undefined));
    await page.locator('#status-badge .label').filter({ hasText: 'Disconnected' }).waitFor();
    check('header badge reports the simulator state', true);
    await page.screenshot({ path: path.join(outDir, 'logbook.png'), fullPage: true });
    clean('logbook');

    // Theme button: dark -> light -> system -> dark, each posted to the preferences endpoint.
    const root = page.locator('html');
    for (const mode of ['light', 'system', 'dark']) {
      const posted = page.waitForResponse((r) => r.url().endsWith('/api/appearance/settings') && r.request().method() === 'POST');
      await page.click('#theme-btn');
      const r = await posted;
      check('theme button switches to ' + mode, (await root.getAttribute('class')).includes('theme-' + mode));
      check('theme ' + mode + ' is posted', r.ok() && JSON.parse(r.request().postData()).theme_mode === mode);
    }
    const lightPosted = page.waitForResponse((r) => r.url().endsWith('/api/appearance/settings') && r.request().method() === 'POST');
    await page.click('#theme-btn');
    await lightPosted;
    await page.reload();
    check('signed out, the theme is kept across a reload', (await root.getAttribute('class')).includes('theme-light'));
    for (let i = 0; i < 2; i++) {  // light -> system -> dark again, so the later pages look as before
      const posted = page.waitForResponse((r) => r.url().endsWith('/api/appearance/settings') && r.request().method() === 'POST');
      await page.click('#theme-btn');
      await posted;
    }

    // CSV export -------------------------------------------------------------------------------
    const download = page.waitForEvent('download');
    await page.click('#export-csv');
    const file = await (await download).path();
    const rows = parseCSV(fs.readFileSync(file, 'utf8'), { columns: true });
    fs.copyFileSync(file, path.join(outDir, 'vornalog-logbook.csv'));
    check('CSV has one row per flight', rows.length === 3, rows.length);
    const hostileCsv = rows.find((r) => r['Departure'] === '<b>X1</b>');
    check('CSV keeps texts as stored', hostileCsv && hostileCsv['Remarks'] === 'Remark, with "quotes" <script>window.__pwned=6</script>');
    check('CSV compressed column', hostileCsv && hostileCsv['Was Compressed'] === 'Yes (4x)');
    const first = rows.find((r) => r['Arrival'] === 'EGLL');
    check('CSV numbers', first && first['Date'] === '2025-03-07' && first['Real Hours'] === '1.2' &&
      first['Touchdown Rate (fpm)'] === '180' && first['Day Landings'] === '1' && first['Registration'] === 'D-AIBL');
    clean('export');

    // Flight detail ----------------------------------------------------------------------------
    await page.locator('tr[data-id="11111111-1111-4111-8111-111111111111"] td').first().click();
    await page.waitForURL('**/flight?id=11111111-1111-4111-8111-111111111111');
    // A label too long for its block is shortened on screen; the block keeps the full name.
    const segments = await page.locator('#timeline > div').evaluateAll((els) => els.map((e) => (e.dataset.full || e.innerText).toUpperCase()));
    // The last record opens a phase that ends with the flight, so it has no length of its own.
    check('phase timeline drawn', segments.join(',') === 'TAXI,TAKEOFF,CLIMB,CRUISE,DESCENT,APPROACH,LANDING', segments.join(','));
    const colours = await page.locator('#timeline > div').evaluateAll((els) => els.map((e) => getComputedStyle(e).backgroundColor));
    check('phase colours', colours[1] === 'rgb(74, 222, 128)' && colours[3] === 'rgb(167, 139, 250)', colours.join(' '));
    check('trail drawn on the map', await page.locator('#trail-map .leaflet-overlay-pane path').count() >= 1);
    check('touchdown label and colour', (await page.textContent('#touchdown-label')).trim() === 'Smooth' &&
      await page.locator('#touchdown-label').evaluate((e) => getComputedStyle(e).color) === 'rgb(74, 222, 128)');
    check('distance computed', Number((await page.textContent('#distance')).trim()) > 300);
    await page.screenshot({ path: path.join(outDir, 'flight.png'), fullPage: true });
    clean('flight page');

    await page.goto(base + '/flight?id=33333333-3333-4333-8333-333333333333');
    check('hostile flight page shows remarks as text', (await page.textContent('#remarks')).includes('<script>window.__pwned=6</script>'));
    check('no injected script ran on the flight page', await page.evaluate(() => window.__pwned === undefined));
    await page.screenshot({ path: path.join(outDir, 'flight-hostile.png'), fullPage: true });
    clean('hostile flight page');

    const missing = await page.goto(base + '/flight?id=no-such-flight');
    check('unknown flight is not found', missing.status() === 404);
    problems.length = 0;  // the browser logs the 404 itself

    // Settings ---------------------------------------------------------------------------------
    await page.goto(base + '/settings');
    await page.locator('#account-body').filter({ hasText: 'Not signed in' }).waitFor();
    check('settings shows the signed-out account', true);
    check('settings shows the database path', (await page.textContent('#db-path')).endsWith('logbook.db'));
    check('settings counts the flights', (await page.textContent('#about-flights')).trim() === '3');
    await page.screenshot({ path: path.join(outDir, 'settings.png'), fullPage: true });
    clean('settings');

    // Language ---------------------------------------------------------------------------------
    await page.goto(baseDe + '/logbook');
    check('language follows the lang option', await root.getAttribute('lang') === 'de' &&
      (await page.textContent('.topbar nav a[href="/logbook"]')).trim() === 'Flugbuch');
    await page.screenshot({ path: path.join(outDir, 'logbook-de.png'), fullPage: true });
    await page.goto(baseDe + '/flight?id=11111111-1111-4111-8111-111111111111');
    check('the flight page is in German', (await page.title()) === 'Vorna - Flugdetails');
    const segmentsDe = await page.locator('#timeline > div').allInnerTexts();
    check('German phase names', segmentsDe[0] === 'ROLLEN' && segmentsDe[3] === 'REISEFLUG', segmentsDe.join(','));
    check('German touchdown grade', (await page.textContent('#touchdown-label')).trim() === 'Sanft');
    clean('German pages');
  } finally {
    await context.close();
  }
}

common.run(main);
