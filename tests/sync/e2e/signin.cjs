// Browser test of the cloud account on the settings page: the real vorna-connect and the cloud
// service stand-in, driven in headless Chromium. The code is shown, the user approves it on the
// service's page, the page polls until authorized, syncs, and signs out.
// Usage: node signin.cjs <vorna-connect> <vorna-fakeonline> <seed tool> <assets with node_modules> <artefact folder>
'use strict';
const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const net = require('net');
const { createRequire } = require('module');

const [connectBin, serviceBin, seedBin, assetsDir, outDir] = process.argv.slice(2);
const requireAsset = createRequire(path.join(path.resolve(assetsDir), 'package.json'));
const { chromium } = requireAsset('playwright-core');

let passed = 0, failed = 0;
const children = [];

function check(name, ok, detail) {
  if (ok) { passed++; console.log('ok   ' + name); } else { failed++; console.log('FAIL ' + name + (detail !== undefined ? ': ' + detail : '')); }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
    s.on('error', reject);
  });
}

function startService() {
  const child = spawn(serviceBin, [], { stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(child);
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /cloud (http:\/\/[0-9.:]+)/.exec(out);
      if (m) resolve(m[1]);
    });
    child.on('exit', () => reject(new Error('service stand-in ended: ' + out)));
  });
}

async function startConnector(dataDir, cloudURL) {
  const port = await freePort();
  const args = ['-notray', '-no-browser', '-data', dataDir, '-db', path.join(dataDir, 'logbook.db'), '-port', String(port)];
  const env = Object.assign({}, process.env, { VORNALOG_CLOUD_URL: cloudURL, DBUS_SESSION_BUS_ADDRESS: '' });
  const child = spawn(connectBin, args, { stdio: ['ignore', 'ignore', 'pipe'], env });
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  children.push(child);
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 200; i++) {
    try { const r = await fetch(base + '/settings'); if (r.ok) return { base, log: () => err }; } catch (e) { /* not up yet */ }
    if (child.exitCode !== null) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('connector did not come up: ' + err);
}

async function main() {
  fs.mkdirSync(outDir, { recursive: true });
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorna-e2e-signin-'));
  execFileSync(seedBin, [path.join(dataDir, 'logbook.db')]);
  const cloud = await startService();
  const connector = await startConnector(dataDir, cloud);

  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vorna-e2e-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: { width: 1400, height: 900 },
  });
  try {
    await context.route('**/*', (route) => {
      const u = new URL(route.request().url());
      return u.hostname === '127.0.0.1' ? route.continue() : route.abort('internetdisconnected');
    });
    const page = context.pages()[0] || await context.newPage();
    page.on('dialog', (d) => d.accept());
    await page.goto(connector.base + '/settings');
    const skip = page.locator('.onboarding .skip');
    if (await skip.isVisible().catch(() => false)) await skip.click();
    const account = page.locator('#account-body');
    await account.filter({ hasText: 'Not signed in' }).waitFor();
    check('signed out at first', true);

    // Signing in opens the service's page in a new window and shows the code to enter there.
    const popupPromise = context.waitForEvent('page');
    await account.getByRole('button', { name: 'Sign in to Vorna' }).click();
    const popup = await popupPromise;
    await account.filter({ hasText: 'Enter this code in your browser: ' }).waitFor();
    const shown = (await account.innerText()).match(/Enter this code in your browser: (\S+)/)[1];
    await popup.waitForLoadState();
    const onService = (await popup.textContent('#code')).trim();
    check('the page shows the code the service issued', shown === onService, shown + ' vs ' + onService);
    await page.screenshot({ path: path.join(outDir, 'signin-code.png'), fullPage: true });

    // Approving the code on the service's page: the settings page finds out by polling.
    await popup.click('#authorize');
    await popup.locator('#done').waitFor();
    await account.filter({ hasText: 'pilot@example.com' }).waitFor({ timeout: 20000 });
    check('the page shows the signed-in account after polling', true);
    await page.screenshot({ path: path.join(outDir, 'signin-done.png'), fullPage: true });

    await account.getByRole('button', { name: 'Sync now' }).click();
    await account.filter({ hasText: 'Sync complete' }).waitFor({ timeout: 30000 });
    const synced = await account.innerText();
    check('sync now reports its totals', /Sync complete/.test(synced) && (/uploaded/.test(synced) || /up to date/.test(synced)), synced);
    await page.screenshot({ path: path.join(outDir, 'sync-now.png'), fullPage: true });

    await page.reload();
    await account.getByRole('button', { name: 'Sign out' }).click();
    await account.filter({ hasText: 'Not signed in' }).waitFor();
    check('sign out returns to the signed-out account', !fs.existsSync(path.join(dataDir, 'auth.json')));

    const page2 = await context.newPage();
    const status = await (await page2.request.get(connector.base + '/api/auth/status')).text();
    check('status after sign-out', status.trim() === '{"authenticated":false}', status);
  } finally {
    await context.close();
  }
}

main().catch((e) => { failed++; console.log('FAIL ' + (e && e.stack || e)); })
  .finally(() => {
    for (const c of children) { try { c.kill('SIGTERM'); } catch (e) { /* gone */ } }
    console.log(`${passed} passed, ${failed} failed`);
    process.exitCode = failed ? 1 : 0;
  });
