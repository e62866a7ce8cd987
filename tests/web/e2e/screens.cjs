// Browser test of every page on every screen and in every language: the real vorna-connect with a
// seeded logbook, in headless Chromium.
//  - each page at 1400 and 400 px wide, in the light and the dark theme: no serious or critical
//    accessibility violation found by axe-core, no horizontal scrolling, a screenshot;
//  - each page in each of the seven languages: no visible text is a raw locale key, and no English
//    text of the English locale shows where the language has its own.
// A failure names the page, so one on a page someone else is changing is easy to tell apart.
// Usage: node screens.cjs <vorna-connect> <seed tool> <assets folder with node_modules> <artefact folder>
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
const axeSource = fs.readFileSync(requireAsset.resolve('axe-core/axe.min.js'), 'utf8');
const localesDir = path.join(__dirname, '..', '..', '..', 'src', 'web', 'locales');

const kFlightID = '11111111-1111-4111-8111-111111111111';
const kPages = [
  { name: 'map', path: '/' },
  { name: 'logbook', path: '/logbook' },
  { name: 'flight', path: '/flight?id=' + kFlightID },
  { name: 'landings', path: '/landings' },
  { name: 'settings', path: '/settings' },
];
const kWidths = [1400, 400];
const kThemes = ['light', 'dark'];
const kLanguages = ['en', 'de', 'es', 'fr', 'it', 'nl', 'pt'];

function loadLocale(lang) {
  return JSON.parse(fs.readFileSync(path.join(localesDir, lang + '.json'), 'utf8'));
}

// A logbook seeded through the store and a connector serving it in `lang`.
async function startSeeded(lang) {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorna-screens-' + lang + '-'));
  const db = path.join(dataDir, 'logbook.db');
  execFileSync(seedBin, [db]);
  // Outside services point at a closed loopback port: nothing leaves the machine.
  const { base } = await common.startConnector(connectBin, dataDir, { args: ['-db', db, '-lang', lang], env: {
    VORNALOG_CLOUD_URL: 'http://127.0.0.1:9', VORNALOG_SIMBRIEF_URL: 'http://127.0.0.1:9',
    VORNALOG_PHOTOS_URL: 'http://127.0.0.1:9', VORNALOG_AIRPORTS_URL: 'http://127.0.0.1:9/airports.csv' } });
  return { base, child: common.children[common.children.length - 1] };
}

function stop(child) {
  try { child.kill('SIGTERM'); } catch (e) { /* gone */ }
}

// Opens `path` and waits until the page's own scripts have drawn it.
async function open(page, base, pagePath) {
  await page.goto(base + pagePath);
  if (pagePath === '/') await page.waitForFunction(() => window.__lastLive !== undefined || window.__overlayStats !== undefined);
  await page.waitForLoadState('networkidle', { timeout: 3000 }).catch(() => {});
}

// The theme as the header's button leaves it: the class on <html>, and the browser's own preference
// the same way round so nothing depends on "system".
async function applyTheme(page, theme) {
  await page.emulateMedia({ colorScheme: theme });
  await page.evaluate((mode) => {
    const root = document.documentElement;
    root.className = root.className.replace(/theme-\w+/, '').trim() + ' theme-' + mode;
    if (window.__paintThemeButton) window.__paintThemeButton(mode);
  }, theme);
}

async function axeViolations(page) {
  await page.addScriptTag({ content: axeSource });
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => ({ id: v.id, impact: v.impact, help: v.help,
        nodes: v.nodes.slice(0, 5).map((n) => n.target.join(' ') + (n.failureSummary ? ' [' + n.failureSummary.replace(/\s+/g, ' ') + ']' : '')) }));
  });
}

async function horizontalOverflow(page) {
  return page.evaluate(() => {
    const root = document.documentElement;
    if (root.scrollWidth <= root.clientWidth) return null;
    // The widest elements that stick out, to say what to fix.
    const wide = [];
    for (const el of document.body.querySelectorAll('*')) {
      const r = el.getBoundingClientRect();
      if (r.right > root.clientWidth + 1 && r.width > 0) {
        wide.push((el.id ? '#' + el.id : el.tagName.toLowerCase() + (el.className && typeof el.className === 'string' ? '.' + el.className.split(' ')[0] : '')) + ' ' + Math.round(r.right) + 'px');
      }
    }
    return `scrollWidth ${root.scrollWidth} > clientWidth ${root.clientWidth}: ` + wide.slice(0, 6).join(', ');
  });
}

// Every text a reader meets: visible text nodes and the title, aria-label, placeholder and alt of
// visible elements, each trimmed of surrounding punctuation.
async function visibleTexts(page) {
  return page.evaluate(() => {
    const out = [];
    const clean = (s) => s.replace(/\s+/g, ' ').replace(/^[\s():,.\u2014\u2013\u2192\u00b7-]+|[\s():,\u2014\u2013\u2192\u00b7-]+$/g, '');
    const visible = (el) => el && (el.checkVisibility ? el.checkVisibility({ visibilityProperty: true }) : el.offsetParent !== null);
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const parent = n.parentElement;
      if (!parent || ['SCRIPT', 'STYLE', 'NOSCRIPT'].includes(parent.tagName) || !visible(parent)) continue;
      const text = clean(n.textContent);
      if (text) out.push({ text, where: parent.tagName.toLowerCase() + (parent.id ? '#' + parent.id : '') });
    }
    for (const el of document.querySelectorAll('[title], [aria-label], [placeholder], [alt]')) {
      if (!visible(el)) continue;
      for (const a of ['title', 'aria-label', 'placeholder', 'alt']) {
        const v = el.getAttribute(a);
        if (v && clean(v)) out.push({ text: clean(v), where: el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') + '@' + a });
      }
    }
    out.push({ text: clean(document.title), where: 'title' });
    return out;
  });
}

async function screens(context, base, shotsDir) {
  for (const width of kWidths) {
    const page = await context.newPage();
    await page.setViewportSize({ width, height: 900 });
    const problems = common.collectProblems(page);
    for (const p of kPages) {
      for (const theme of kThemes) {
        const label = `${p.name} at ${width}px, ${theme}`;
        await open(page, base, p.path);
        await applyTheme(page, theme);
        await page.waitForTimeout(150);
        const overflow = await horizontalOverflow(page);
        check(`${label}: fits the width`, overflow === null, overflow);
        const violations = await axeViolations(page);
        check(`${label}: no serious accessibility violations`, violations.length === 0,
          violations.map((v) => `\n     ${v.impact} ${v.id} (${v.help}): ${v.nodes.join(' | ')}`).join(''));
        await page.screenshot({ path: path.join(shotsDir, `${p.name}-${width}-${theme}.png`), fullPage: p.name !== 'map' });
        check(`${label}: no console errors`, problems.length === 0, problems.join(' | '));
        problems.length = 0;
      }
    }
    await page.close();
  }
}

// The map page with a simulator connected (its live answers scripted in the browser): at each
// width every control of the flight panel and the map's own buttons can be reached, none covered
// by another, and axe finds nothing serious in that state either.
async function connectedMap(context, base, shotsDir) {
  const live = { connected: true, flight_state: 1, sim_name: 'MSFS2024', aircraft_type: 'A320', callsign: 'DLH4AB',
    aircraft_reg: 'D-AIBL', lat: 50.03, lon: 8.57, alt: 3000, hdg: 250, gs: 180, ias: 170, vs: 800, phase: 'Climb',
    flight_rules: 'IFR', simbrief_configured: true, touchdown_rate: 0, navdata: { msfs_avail: true, msfs_cache_len: 3 } };
  for (const width of kWidths) {
    const page = await context.newPage();
    await page.setViewportSize({ width, height: 800 });
    await page.route('**/api/live', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify(live) }));
    await open(page, base, '/');
    await page.locator('#panel-connected').waitFor();
    const covered = await page.evaluate(() => {
      const ids = ['cs-input', 'reg-input', 'remarks-input', 'stop-btn', 'import-btn', 'rules-pill', 'airports-check', 'theme-btn'];
      const controls = ids.map((id) => document.getElementById(id)).filter((el) => el && el.checkVisibility());
      controls.push(...document.querySelectorAll('.leaflet-control-zoom a'));
      const out = [];
      for (const el of controls) {
        const r = el.getBoundingClientRect();
        const x = r.left + r.width / 2, y = r.top + r.height / 2;
        const top = document.elementFromPoint(x, y);
        const inside = x >= 0 && y >= 0 && x < window.innerWidth && y < window.innerHeight;
        if (!inside || !top || !(top === el || el.contains(top) || top.contains(el) || (top.htmlFor && top.htmlFor === el.id) || top.closest('label') === el.closest('label') && el.closest('label'))) {
          out.push((el.id || el.className) + (inside ? ' under ' + (top ? (top.id || top.className || top.tagName) : 'nothing') : ' off screen'));
        }
      }
      return out;
    });
    check(`connected map at ${width}px: no control hidden`, covered.length === 0, covered.join(', '));
    check(`connected map at ${width}px: fits the width`, (await horizontalOverflow(page)) === null);
    const violations = await axeViolations(page);
    check(`connected map at ${width}px: no serious accessibility violations`, violations.length === 0,
      violations.map((v) => `\n     ${v.impact} ${v.id} (${v.help}): ${v.nodes.join(' | ')}`).join(''));
    await page.screenshot({ path: path.join(shotsDir, `map-connected-${width}.png`) });
    await page.close();
  }
}

// The first-run card on a narrow screen.
async function onboardingCard(base, shotsDir) {
  const context = await common.launchContext(chromium, { viewport: { width: 400, height: 800 } });
  try {
    await common.offline(context);
    const page = context.pages()[0] || await context.newPage();
    await open(page, base, '/logbook');
    await page.locator('.onboarding').waitFor();
    check('onboarding card fits 400px', (await horizontalOverflow(page)) === null);
    check('onboarding card takes the keyboard focus', await page.evaluate(() => !!document.activeElement.closest('.onboarding')));
    const violations = await axeViolations(page);
    check('onboarding card: no serious accessibility violations', violations.length === 0,
      violations.map((v) => `\n     ${v.impact} ${v.id} (${v.help}): ${v.nodes.join(' | ')}`).join(''));
    await page.screenshot({ path: path.join(shotsDir, 'onboarding-400.png') });
  } finally {
    await context.close();
  }
}

// Every control reachable by keyboard shows where the focus is.
async function focusRings(context, base) {
  const page = await context.newPage();
  await page.setViewportSize({ width: 400, height: 900 });
  for (const p of kPages) {
    await open(page, base, p.path);
    const missing = [];
    for (let i = 0; i < 25; i++) {
      await page.keyboard.press('Tab');
      const seen = await page.evaluate(() => {
        const el = document.activeElement;
        if (!el || el === document.body) return null;
        const s = getComputedStyle(el);
        const ring = (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0) || s.boxShadow !== 'none';
        return { ring, name: el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') };
      });
      if (seen && !seen.ring) missing.push(seen.name);
    }
    check(`${p.name}: keyboard focus is visible`, missing.length === 0, [...new Set(missing)].join(', '));
  }
  await page.close();
}

// The theme button's choice is the page's theme after a reload.
async function themeSurvivesReload(context, base) {
  const page = await context.newPage();
  await open(page, base, '/logbook');
  const root = page.locator('html');
  const before = (await root.getAttribute('class')).match(/theme-(\w+)/)[1];
  const posted = page.waitForResponse((r) => r.url().endsWith('/api/appearance/settings') && r.request().method() === 'POST');
  await page.click('#theme-btn');
  await posted;
  const chosen = (await root.getAttribute('class')).match(/theme-(\w+)/)[1];
  await page.reload();
  const after = (await root.getAttribute('class')).match(/theme-(\w+)/)[1];
  check('the theme choice survives a reload', chosen !== before && after === chosen, `${before} -> ${chosen}, after reload ${after}`);
  // Back to where it was, for the pages that follow.
  for (let i = 0; i < 2; i++) await page.click('#theme-btn');
  await page.close();
}

async function languages(context, enLocale) {
  const keys = Object.keys(enLocale);
  const keyPattern = /^(nav|status|stats|table|logbook|preflight|touchdown|map|settings|footer|tray|header|onboarding|flight)\.[A-Za-z0-9.]+$/;
  for (const lang of kLanguages) {
    const own = loadLocale(lang);
    // English texts the language says differently; short ones and templates with slots are left
    // out, as they also occur inside data or other words.
    const english = new Map();
    if (lang !== 'en') {
      for (const k of keys) {
        const en = enLocale[k];
        if (own[k] && own[k] !== en && en.length >= 4 && !/[{}]/.test(en)) english.set(en.replace(/[\s:]+$/, ''), k);
      }
    }
    const { base, child } = await startSeeded(lang);
    const page = await context.newPage();
    await page.setViewportSize({ width: 1400, height: 900 });
    try {
      for (const p of kPages) {
        await open(page, base, p.path);
        check(`${p.name} in ${lang}: page language`, (await page.getAttribute('html', 'lang')) === lang);
        const texts = await visibleTexts(page);
        const raw = texts.filter((t) => keys.includes(t.text) || keyPattern.test(t.text));
        check(`${p.name} in ${lang}: no raw locale keys`, raw.length === 0, raw.map((t) => `"${t.text}" at ${t.where}`).join(', '));
        const leaks = texts.filter((t) => english.has(t.text));
        check(`${p.name} in ${lang}: no English texts`, leaks.length === 0,
          leaks.map((t) => `"${t.text}" (${english.get(t.text)}) at ${t.where}`).join(', '));
        if (lang !== 'en') await page.screenshot({ path: path.join(outDir, 'screens', `${p.name}-${lang}.png`), fullPage: p.name !== 'map' });
      }
    } finally {
      await page.close();
      stop(child);
    }
  }
}

async function main() {
  const shotsDir = path.join(outDir, 'screens');
  fs.mkdirSync(shotsDir, { recursive: true });
  const context = await common.launchContext(chromium);
  try {
    await common.offline(context);
    // The first-run card covers the pages; it has its own test.
    await context.addInitScript(() => { try { window.localStorage.setItem('vorna_onboarding_seen', 'true'); } catch (e) { /* none */ } });
    const { base, child } = await startSeeded('en');
    await screens(context, base, shotsDir);
    await connectedMap(context, base, shotsDir);
    await onboardingCard(base, shotsDir);
    await focusRings(context, base);
    await themeSurvivesReload(context, base);
    stop(child);
    await languages(context, loadLocale('en'));
  } finally {
    await context.close();
  }
}

common.run(main);
