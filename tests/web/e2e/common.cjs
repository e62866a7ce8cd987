// Helpers shared by the browser tests: checks and their tally, a free loopback port, starting the
// real connector and waiting until it answers, and headless Chromium through playwright-core (which
// is installed with the web assets, so it is loaded from the assets folder a test is given).
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const net = require('net');
const { createRequire } = require('module');

const tally = { passed: 0, failed: 0 };
// Every program a test starts; all are stopped when the test ends.
const children = [];

function check(name, ok, detail) {
  if (ok) { tally.passed++; console.log('ok   ' + name); } else { tally.failed++; console.log('FAIL ' + name + (detail !== undefined ? ': ' + detail : '')); }
}

// `require` for the packages installed beside the web assets (playwright-core, csv-parse).
function assetRequire(assetsDir) {
  return createRequire(path.join(path.resolve(assetsDir), 'package.json'));
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
    s.on('error', reject);
  });
}

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

// Starts vorna-connect on a free port with `dataDir` as its data folder and waits until `ready`
// answers. Returns the base address and the connector's log so far.
// Simulator detection looks on loopback ports of its own (closed), never on the real MSFS and
// X-Plane ports, where a simulator on the developer's machine might answer.
async function startConnector(connectBin, dataDir, { args = [], env = {}, ready = '/logbook', tries = 200 } = {}) {
  const port = await freePort();
  const simPorts = {};
  for (const name of ['VORNA_SIMCONNECT_PORT', 'VORNA_XPLANE_UDP_PORT', 'VORNA_XPLANE_WEB_PORT']) {
    simPorts[name] = String(await freePort());
  }
  const child = spawn(connectBin, ['-notray', '-no-browser', '-data', dataDir, '-port', String(port), ...args],
    { stdio: ['ignore', 'ignore', 'pipe'], env: { ...process.env, ...simPorts, ...env } });
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  children.push(child);
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < tries; i++) {
    try { const r = await fetch(base + ready); if (r.ok) return { base, log: () => err }; } catch (e) { /* not up yet */ }
    if (child.exitCode !== null) break;
    await sleep(100);
  }
  throw new Error('connector did not come up: ' + err);
}

const kChromiumArgs = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// Debian's Chromium, headless, with a fresh profile; `options` add to or override the defaults.
function launchContext(chromium, options = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vorna-e2e-profile-'));
  return chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: kChromiumArgs,
    viewport: { width: 1400, height: 900 },
    ...options,
  });
}

function launchBrowser(chromium) {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: kChromiumArgs });
}

// Map tiles and web fonts are outside services: `target` (a context or a page) reaches only the
// loopback address, as on an offline machine. `onOutside` sees each request refused.
function offline(target, onOutside = () => {}) {
  return target.route('**/*', (route) => {
    const u = new URL(route.request().url());
    if (u.hostname === '127.0.0.1') return route.continue();
    onOutside(route.request());
    return route.abort('internetdisconnected');
  });
}

// The page's uncaught errors and the console errors of our own pages, collected into the list
// returned (an outside resource that could not load is expected offline and not collected).
// Console texts matching `ignore` are left out too.
function collectProblems(page, ignore = null) {
  const problems = [];
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    const where = (m.location() && m.location().url) || '';
    if (where && !where.startsWith('http://127.0.0.1')) return;
    if (ignore && ignore.test(m.text())) return;
    problems.push('console: ' + m.text() + ' @ ' + where);
  });
  return problems;
}

function stopChildren() {
  for (const c of children.splice(0)) { try { c.kill('SIGTERM'); } catch (e) { /* gone */ } }
}

// Runs a test's main function, stops what it started and sets the exit code from the tally.
function run(main) {
  main().catch((e) => { tally.failed++; console.log('FAIL ' + (e && e.stack || e)); })
    .finally(() => {
      stopChildren();
      console.log(`${tally.passed} passed, ${tally.failed} failed`);
      process.exitCode = tally.failed ? 1 : 0;
    });
}

module.exports = { check, children, assetRequire, freePort, sleep, startConnector, launchContext, launchBrowser, offline, collectProblems,
  stopChildren, run };
