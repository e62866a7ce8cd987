// Browser test of the cloud account on the settings page: the real vorna-connect and the cloud
// service stand-in, driven in headless Chromium. The code is shown, the user approves it on the
// service's page, the page polls until authorized, syncs, and signs out.
// Usage: node signin.cjs <vorna-connect> <vorna-fakeonline> <seed tool> <assets with node_modules> <artefact folder>
'use strict';
const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const common = require('../../web/e2e/common.cjs');
const { check, children } = common;

const [connectBin, serviceBin, seedBin, assetsDir, outDir] = process.argv.slice(2);
const { chromium } = common.assetRequire(assetsDir)('playwright-core');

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

function startConnector(dataDir, cloudURL) {
  const args = ['-db', path.join(dataDir, 'logbook.db')];
  return common.startConnector(connectBin, dataDir,
    { args, env: { VORNALOG_CLOUD_URL: cloudURL, DBUS_SESSION_BUS_ADDRESS: '' }, ready: '/settings' });
}

async function main() {
  fs.mkdirSync(outDir, { recursive: true });
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorna-e2e-signin-'));
  execFileSync(seedBin, [path.join(dataDir, 'logbook.db')]);
  const cloud = await startService();
  const connector = await startConnector(dataDir, cloud);

  const context = await common.launchContext(chromium);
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

common.run(main);
