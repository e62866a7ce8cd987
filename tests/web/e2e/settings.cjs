// Browser test of the settings page, signed out: appearance, auto-record, language and units are
// changed on the page, the connector is restarted on the same data folder and every choice is
// still there; the pages come in the chosen language; no page loads anything from outside except
// the map's tile images; an update check that cannot reach its server reads as a sentence; a bad
// flight link gets the 404 page with a way back.
// Usage: node settings.cjs <vorna-connect> <assets folder with node_modules> <artefact folder>
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const common = require('./common.cjs');
const { check } = common;

const [connectBin, assetsDir, outDir] = process.argv.slice(2);
const { chromium } = common.assetRequire(assetsDir)('playwright-core');

// The map's basemap images come from a tile server by design; nothing else may leave the machine.
function isMapTile(request) {
  return request.resourceType() === 'image' && /\/tile\/|basemaps|\{z\}|\/\d+\/\d+\/\d+/.test(request.url());
}

async function start(dataDir, closedPort) {
  const closed = 'http://127.0.0.1:' + closedPort;
  const env = { VORNALOG_LANG: 'en', VORNALOG_CLOUD_URL: closed, VORNALOG_SIMBRIEF_URL: closed,
    VORNALOG_PHOTOS_URL: closed, VORNALOG_AIRPORTS_URL: closed + '/airports.csv' };
  return common.startConnector(connectBin, dataDir, { ready: '/settings', env });
}

async function stop() {
  const child = common.children.pop();
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  await exited;
}

function postedPreferences(page) {
  return page.waitForResponse((r) => r.url().endsWith('/api/appearance/settings') && r.request().method() === 'POST');
}

async function main() {
  fs.mkdirSync(outDir, { recursive: true });
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorna-settings-'));
  const closedPort = await common.freePort();  // the cloud, release and other services: nobody listens
  let connector = await start(dataDir, closedPort);

  const context = await common.launchContext(chromium);
  try {
    const outside = [];
    await common.offline(context, (r) => { if (!isMapTile(r)) outside.push(r.url()); });
    const page = context.pages()[0] || await context.newPage();
    await page.addInitScript(() => window.localStorage.setItem('vorna_onboarding_seen', 'true'));
    const problems = common.collectProblems(page);
    const root = page.locator('html');

    // Change everything on the settings page ----------------------------------------------------
    await page.goto(connector.base + '/settings');
    await page.waitForFunction(() => document.getElementById('font-zoom').value === 'medium');
    let posted = postedPreferences(page);
    await page.selectOption('#font-zoom', 'large');
    check('font size saved', (await posted).ok());
    await page.locator('#appearance-status.ok').waitFor();
    posted = postedPreferences(page);
    await page.click('label.switch:has(#auto-record)');  // the switch drawn over the hidden box
    check('auto-record off saved', (await posted).ok());
    for (const [id, value] of [['#hours-format', 'hhmm'], ['#time-display', 'local'], ['#altitude-unit', 'm'], ['#speed-unit', 'kmh']]) {
      posted = postedPreferences(page);
      await page.selectOption(id, value);
      check(id + ' saved', (await posted).ok());
    }
    await page.locator('#display-status.ok').waitFor();
    check('the page says saved only after the answer', (await page.textContent('#display-status')).includes('Saved'));
    check('units reach the page attributes at once', await root.getAttribute('data-alt-unit') === 'm');
    const reloaded = page.waitForNavigation();
    posted = postedPreferences(page);
    await page.selectOption('#language', 'de');
    check('language saved', (await posted).ok());
    await reloaded;
    check('the page reloads in the chosen language', await root.getAttribute('lang') === 'de' &&
      (await page.textContent('#display h2')).trim() === 'Anzeige');

    // An update check that cannot reach its server, in words.
    const updateText = page.locator('#update-text[title]');
    await updateText.waitFor({ timeout: 15000 });
    const sentence = (await updateText.textContent()).trim();
    const detail = await updateText.getAttribute('title');
    check('update error is a translated sentence', sentence.includes('Der Update-Server war nicht erreichbar'), sentence);
    check('update error keeps the detail', detail.includes('check failed'), detail);
    check('the simulator section is translated', (await page.textContent('#simdata h2')).trim() === 'Simulatordaten');
    for (const width of [1400, 400]) {
      await page.setViewportSize({ width, height: 900 });
      await page.screenshot({ path: path.join(outDir, `settings-${width}.png`), fullPage: true });
    }
    await page.setViewportSize({ width: 1400, height: 900 });
    check('settings page has no console errors', problems.length === 0, problems.join(' | '));
    problems.length = 0;

    // Restart on the same data folder --------------------------------------------------------------
    await stop();
    connector = await start(dataDir, closedPort);
    check('the recorder starts with auto-record off', connector.log().includes('auto-record is off'));
    const mode = fs.statSync(path.join(dataDir, 'settings.json')).mode & 0o777;
    check('the settings file is private', mode === 0o600, mode.toString(8));
    await page.goto(connector.base + '/settings');
    await page.waitForFunction(() => document.getElementById('speed-unit').value === 'kmh');
    const values = await page.evaluate(() => ['font-zoom', 'language', 'hours-format', 'time-display', 'altitude-unit', 'speed-unit']
      .map((id) => document.getElementById(id).value).join(','));
    check('every choice survived the restart', values === 'large,de,hhmm,local,m,kmh', values);
    check('auto-record is still off', !(await page.isChecked('#auto-record')));
    check('the zoom applies after the restart', (await root.getAttribute('style')).includes('zoom: 1.1'));
    check('the page is still German', await root.getAttribute('lang') === 'de');

    // Update errors in words: the updater's own texts, scripted in the browser ------------------------
    const de = JSON.parse(fs.readFileSync(path.join(assetsDir, '..', 'locales', 'de.json'), 'utf8'));
    const statusAnswer = (extra) => ({ available: false, current_version: '1.1.15', checking: false, downloading: false, ...extra });
    const checkCases = [
      ['check failed: GET https://cloud.example/api/v1/releases/latest: Could not resolve host: cloud.example', 'errNoNetwork'],
      ['check failed: GET https://cloud.example/api/v1/releases/latest: Failed to connect to cloud.example port 443', 'errUnreachable'],
      ['update server returned 503', 'errServer'],
      ['parse error: invalid JSON at byte 3', 'errBadAnswer'],
      ['something nobody foresaw', 'errUnknown'],
    ];
    for (const [raw, key] of checkCases) {
      await page.route('**/api/update/status', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify(statusAnswer({ error: raw })) }));
      await page.goto(connector.base + '/settings');
      const line = page.locator('#update-text[title]');
      await line.waitFor();
      const shown = (await line.textContent()).trim();
      check('update check error reads as ' + key, shown === de['settings.updates.checkFailed'] + de['settings.updates.' + key], shown);
      check('update check error keeps "' + raw + '"', await line.getAttribute('title') === raw);
      await page.unroute('**/api/update/status');
    }
    const installCases = [
      ['download SHA-256 mismatch: got ab, expected cd', 'errIntegrity'],
      ['installer signature: not signed by the publisher', 'errSignature'],
      ['download: GET https://cdn.example/x.exe: Operation timed out', 'errDownload'],
    ];
    page.on('dialog', (d) => d.accept());
    for (const [raw, key] of installCases) {
      await page.route('**/api/update/status', (route) => route.fulfill({ contentType: 'application/json',
        body: JSON.stringify(statusAnswer({ available: true, latest_version: '9.9.9' })) }));
      await page.route('**/api/update/install', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({ error: raw }) }));
      await page.goto(connector.base + '/settings');
      await page.locator('#update-actions button').first().click();
      const line = page.locator('#update-text[title]');
      await line.waitFor();
      const shown = (await line.textContent()).trim();
      check('install error reads as ' + key, shown === de['settings.updates.installFailed'] + de['settings.updates.' + key], shown);
      check('install error keeps the detail', await line.getAttribute('title') === raw);
      await page.unroute('**/api/update/status');
      await page.unroute('**/api/update/install');
    }

    // Other pages: the language, the display choices, nothing from outside ----------------------------
    for (const where of ['/logbook', '/']) {
      await page.goto(connector.base + where);
      check(where + ' in the chosen language', await root.getAttribute('lang') === 'de' &&
        (await page.textContent('.topbar nav a[href="/logbook"]')).trim() === 'Flugbuch');
      check(where + ' carries the display choices', await root.getAttribute('data-hours-format') === 'hhmm' &&
        await root.getAttribute('data-speed-unit') === 'kmh');
    }

    // A bad flight link ----------------------------------------------------------------------------
    for (const link of ['/flight?id=unknown', '/no-such-page']) {
      const missing = await page.goto(connector.base + link);
      check(link + ' answers 404', missing.status() === 404);
      check(link + ' shows the page in the layout', await page.locator('.topbar').count() === 1 &&
        (await page.textContent('h1')).trim() === 'Seite nicht gefunden');
    }
    await page.screenshot({ path: path.join(outDir, 'not-found.png'), fullPage: true });
    await page.click('#back-to-logbook');
    await page.waitForURL('**/logbook');
    check('the 404 page leads back to the logbook', true);

    check('no request left 127.0.0.1', outside.length === 0, outside.join(' '));
  } finally {
    await context.close();
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
}

common.run(main);
