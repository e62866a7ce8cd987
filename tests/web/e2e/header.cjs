// Browser test of the shared page scripts: the header badges follow the live object through each
// state (answers to /api/live are scripted in the browser), and the onboarding card shows once.
// Usage: node header.cjs <vorna-connect> <assets folder with node_modules> <artefact folder>
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const common = require('./common.cjs');
const { check } = common;

const [connectBin, assetsDir, outDir] = process.argv.slice(2);
const { chromium } = common.assetRequire(assetsDir)('playwright-core');

const base = { connected: true, flight_state: 0, sim_name: 'MSFS2024', is_paused: false, parked_countdown: 0,
  data_stale: false, navdata: { xplane_avail: false, msfs_avail: false, msfs_cache_len: 0 } };
// Each state, and what the status badge must show: its text, its dot colour, pulsing, tinted.
const states = [
  { name: 'disconnected', live: { connected: false, sim_name: '' }, text: 'Disconnected', dot: 'rgb(239, 68, 68)' },
  { name: 'connected', live: {}, text: 'Connected', dot: 'rgb(34, 197, 94)' },
  { name: 'recording', live: { flight_state: 1 }, text: 'Recording', dot: 'rgb(34, 197, 94)', pulse: true },
  { name: 'recording stale', live: { flight_state: 1, data_stale: true }, text: 'Recording', dot: 'rgb(34, 197, 94)', pulse: true, tint: true },
  { name: 'stale', live: { data_stale: true }, text: 'Connected', dot: 'rgb(245, 158, 11)', tint: true },
  { name: 'paused', live: { flight_state: 1, is_paused: true }, text: 'Paused', dot: 'rgb(245, 158, 11)' },
  { name: 'parked countdown', live: { flight_state: 1, is_paused: true, parked_countdown: 23 }, text: 'Flight ends in 23s', dot: 'rgb(251, 191, 36)' },
];

async function main() {
  fs.mkdirSync(outDir, { recursive: true });
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorna-header-'));
  const { base: origin } = await common.startConnector(connectBin, dataDir, { ready: '/settings', env: {
    VORNA_SIMCONNECT_PORT: '1', VORNA_XPLANE_WEB_PORT: '1',
    VORNALOG_CLOUD_URL: 'http://127.0.0.1:9', VORNALOG_SIMBRIEF_URL: 'http://127.0.0.1:9',
    VORNALOG_PHOTOS_URL: 'http://127.0.0.1:9', VORNALOG_AIRPORTS_URL: 'http://127.0.0.1:9/airports.csv' } });
  let browser;
  try {
    browser = await common.launchBrowser(chromium);
    const page = await browser.newPage();
    let live = { connected: false };
    await page.route('**/*', (route) => {
      const u = new URL(route.request().url());
      if (u.hostname !== '127.0.0.1') return route.abort('internetdisconnected');
      if (u.pathname === '/api/live') return route.fulfill({ contentType: 'application/json', body: JSON.stringify(live) });
      return route.continue();
    });

    await page.goto(origin + '/settings');
    const card = page.locator('.onboarding');
    await card.waitFor({ timeout: 5000 });
    check('onboarding shows on the first visit', await card.isVisible());
    await page.screenshot({ path: path.join(outDir, 'onboarding.png') });
    const title = () => page.locator('.onboarding h2').textContent();
    check('first step welcomes', (await title()) === 'Welcome to Vorna', await title());
    // A quick double click moves one step only: clicks during the fade are ignored.
    await page.locator('.onboarding .next').dblclick();
    await page.waitForTimeout(300);
    check('a double click moves one step', (await title()) === 'Fly, land, done', await title());
    await page.locator('.onboarding .next').click();
    await page.waitForTimeout(300);
    check('the last step offers to fly', (await page.locator('.onboarding .next').textContent()) === "Let's Fly");
    await page.locator('.onboarding .next').click();
    await card.waitFor({ state: 'detached', timeout: 2000 });
    await page.reload();
    await page.waitForTimeout(500);
    check('onboarding does not show again', (await card.count()) === 0);

    // The page polls every 2 s; feed each state through the published badge update at once.
    for (const s of states) {
      live = { ...base, ...s.live };
      await page.evaluate((d) => window.__updateHeaderStatus(d), live);
      const got = await page.evaluate(() => {
        const b = document.getElementById('status-badge');
        const dot = b.querySelector('.dot');
        return { text: b.querySelector('.label').textContent, dot: getComputedStyle(dot).backgroundColor,
          pulse: dot.classList.contains('pulse'), tint: b.style.borderColor !== '', title: b.title,
          sim: document.getElementById('sim-badge').hidden ? '' : document.getElementById('sim-badge').textContent };
      });
      check(`badge ${s.name}: text`, got.text === s.text, got.text);
      check(`badge ${s.name}: dot`, got.dot === s.dot, got.dot);
      check(`badge ${s.name}: pulse`, got.pulse === !!s.pulse);
      check(`badge ${s.name}: tint`, got.tint === !!s.tint && (got.title !== '') === !!s.tint, got.title);
      check(`badge ${s.name}: simulator`, got.sim === (live.sim_name || ''), got.sim);
    }
    // The poll itself follows too: a recording answer reaches the badge within one poll.
    live = { ...base, flight_state: 1 };
    await page.waitForFunction(() => document.querySelector('#status-badge .label').textContent === 'Recording', null, { timeout: 5000 });
    check('the badge follows the poll', true);
    live = { ...base, sim_name: 'XP12', navdata: { xplane_avail: true, msfs_avail: false, msfs_cache_len: 0 } };
    await page.evaluate((d) => window.__updateHeaderStatus(d), live);
    check('navdata badge names X-Plane', (await page.locator('#navdata-badge').textContent()) === 'X-Plane navdata');
    live = { ...base, navdata: { xplane_avail: false, msfs_avail: true, msfs_cache_len: 4 } };
    await page.evaluate((d) => window.__updateHeaderStatus(d), live);
    check('navdata badge counts the MSFS cache', (await page.locator('#navdata-badge').textContent()) === 'MSFS navdata (4 cached)');
    live = { ...base };
    await page.evaluate((d) => window.__updateHeaderStatus(d), live);
    check('navdata badge falls back to the cloud', (await page.locator('#navdata-badge').textContent()) === 'Cloud fallback');
    await page.screenshot({ path: path.join(outDir, 'header.png') });
  } finally {
    if (browser) await browser.close();
    common.stopChildren();
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
}

common.run(main);
