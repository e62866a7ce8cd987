// The live map: the aircraft with its data tag and trail, the flight panel and its controls, the
// attached plan, the simulator-switch prompt, and every logged flight with its airports underneath.
// Every text that a user or a simulator controls reaches the page through textContent or esc().
(function () {
  'use strict';
  var cfg = window.__mapConfig || {};
  var root = document.documentElement;
  var $ = function (id) { return document.getElementById(id); };

  function t(key, fallback) {
    var s = window.__i18n || {};
    return s[key] || fallback || key;
  }
  function esc(s) {
    return String(s).replace(/[&<>"']/g, function (c) {
      return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
    });
  }
  function post(path, body) {
    return fetch(path, {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? '{}' : JSON.stringify(body)
    });
  }
  // Each longitude moved by whole turns until it lies within 180 degrees of the one before, so a
  // line across the 180th meridian is drawn the short way.
  function unwrap(points) {
    var out = [];
    for (var i = 0; i < points.length; i++) {
      var lat = points[i][0], lon = points[i][1];
      if (out.length) {
        var prev = out[out.length - 1][1];
        while (lon - prev > 180) lon -= 360;
        while (lon - prev < -180) lon += 360;
      }
      out.push([lat, lon]);
    }
    return out;
  }
  function prefersLight() {
    return window.matchMedia && window.matchMedia('(prefers-color-scheme: light)').matches;
  }
  function themeMode() {
    var m = /theme-(\w+)/.exec(root.className);
    return m ? m[1] : 'dark';
  }
  function isLight() {
    var mode = themeMode();
    return mode === 'light' || (mode === 'system' && prefersLight());
  }

  // Map, initial view and tiles -----------------------------------------------------------------

  function initialView() {
    var zone = '';
    try { zone = Intl.DateTimeFormat().resolvedOptions().timeZone || ''; } catch (e) { zone = ''; }
    var area = zone.split('/')[0];
    if (area === 'Europe') return [[50, 15], 5];
    if (area === 'America') {
      var south = ['Sao_Paulo', 'Buenos_Aires', 'Bogota', 'Lima', 'Santiago', 'Fortaleza', 'Manaus',
        'Montevideo', 'Asuncion', 'Caracas', 'Guayaquil'];
      for (var i = 0; i < south.length; i++) if (zone.indexOf(south[i]) >= 0) return [[-15, -60], 4];
      return [[45, -100], 4];
    }
    if (area === 'Asia') return [[35, 100], 4];
    if (area === 'Africa') return [[5, 20], 4];
    if (area === 'Australia') return [[-25, 135], 5];
    if (area === 'Pacific') return [[-20, 170], 4];
    if (area === 'Indian') return [[15, 75], 4];
    return [[30, 0], 3];
  }

  var view = initialView();
  var map = L.map('map', { zoomControl: false, doubleClickZoom: false, worldCopyJump: false }).setView(view[0], view[1]);
  L.control.zoom({ position: 'topright', zoomInTitle: t('map.zoomIn', 'Zoom in'), zoomOutTitle: t('map.zoomOut', 'Zoom out') }).addTo(map);
  map.createPane('airports').style.zIndex = 450;
  map.createPane('airportLabels').style.zIndex = 460;
  map.createPane('aircraft').style.zIndex = 650;

  var tiles = (cfg.tiles || {});
  var tileLayer = null, tileMode = '';
  function applyTiles() {
    var mode = isLight() ? 'light' : 'dark';
    if (mode === tileMode || !tiles[mode]) return;
    if (tileLayer) map.removeLayer(tileLayer);
    tileLayer = L.tileLayer(tiles[mode], { maxZoom: 16, attribution: cfg.attribution || '' }).addTo(map);
    tileMode = mode;
    recolourAirports();
  }
  if (window.matchMedia) {
    var mq = window.matchMedia('(prefers-color-scheme: light)');
    if (mq.addEventListener) mq.addEventListener('change', applyTiles);
  }

  // The header's theme button: the same cycle, plus the tile swap.
  window.__themeButtonHandler = function () {
    var order = ['dark', 'light', 'system'];
    var next = order[(order.indexOf(themeMode()) + 1) % order.length];
    root.className = root.className.replace(/theme-\w+/, '').trim() + ' theme-' + next;
    if (window.__paintThemeButton) window.__paintThemeButton(next);
    applyTiles();
    post('/api/appearance/settings', { theme_mode: next }).catch(function () {});
  };

  // Logbook overlay -----------------------------------------------------------------------------

  var lineRenderer = L.canvas({ tolerance: 6 });
  var ownLines = L.featureGroup(), importedLines = L.featureGroup();
  var allLines = [];
  var airportDots = L.featureGroup(), airportLabels = L.layerGroup();
  var dots = [];
  var picked = null;
  var pathTip = L.tooltip({ sticky: true, direction: 'top', offset: [0, -6] });
  var dateFormat = new Intl.DateTimeFormat(root.lang || undefined, { day: 'numeric', month: 'short', year: 'numeric' });

  function dotColour() { return isLight() ? '#15803d' : '#22c55e'; }
  function recolourAirports() {
    var c = dotColour();
    dots.forEach(function (d) { d.setStyle({ color: c, fillColor: c }); });
  }

  function pathText(p) {
    var date = '';
    var when = new Date(p.date);
    if (!isNaN(when.getTime())) date = dateFormat.format(when);
    return esc(p.from || '????') + ' &rarr; ' + esc(p.to || '????') + '<br>' + esc(date) +
      (p.aircraft ? '&nbsp;&nbsp;' + esc(p.aircraft) : '');
  }
  function onLineOver(e) {
    var line = e.layer;
    pathTip.setContent(pathText(line.__path)).setLatLng(e.latlng);
    map.openTooltip(pathTip);
  }
  function onLineMove(e) { pathTip.setLatLng(e.latlng); }
  function onLineOut() { map.closeTooltip(pathTip); }
  [ownLines, importedLines].forEach(function (g) {
    g.on('mouseover', onLineOver).on('mousemove', onLineMove).on('mouseout', onLineOut);
  });

  function restoreLines() {
    allLines.forEach(function (l) { l.setStyle({ opacity: l.__opacity, weight: 2 }); });
    dots.forEach(function (d) { d.setStyle({ opacity: 0.9, fillOpacity: 0.9 }); });
    airportLabels.eachLayer(function (m) { m.setOpacity(1); });
  }
  function highlight(code) {
    allLines.forEach(function (l) {
      var mine = l.__path.from === code || l.__path.to === code;
      l.setStyle(mine ? { opacity: 0.9, weight: 2.5 } : { opacity: 0.06, weight: 1 });
    });
    dots.forEach(function (d) {
      var mine = d.__airport.icao === code;
      d.setStyle({ opacity: mine ? 0.9 : 0.25, fillOpacity: mine ? 0.9 : 0.25 });
    });
    airportLabels.eachLayer(function (m) { m.setOpacity(m.__icao === code ? 1 : 0.3); });
  }
  function release() {
    if (picked === null) return;
    picked = null;
    restoreLines();
  }
  map.on('click', release);

  function airportTip(a) {
    return esc(a.icao) + (a.name ? '&nbsp;&nbsp;' + esc(a.name) : '') + '<br>' +
      (a.flights === 1 ? esc(t('map.airportFlightsOne', '1 flight'))
        : esc(t('map.airportFlightsMany', '{n} flights').replace('{n}', String(a.flights))));
  }
  function updateLabelsForZoom() {
    var want = map.getZoom() >= 6 && map.hasLayer(airportDots);
    if (want && !map.hasLayer(airportLabels)) airportLabels.addTo(map);
    if (!want && map.hasLayer(airportLabels)) map.removeLayer(airportLabels);
  }
  map.on('zoomend', updateLabelsForZoom);

  function storedSwitch(key) {
    try { return window.localStorage.getItem(key) !== 'false'; } catch (e) { return true; }
  }
  function storeSwitch(key, on) {
    try { window.localStorage.setItem(key, on ? 'true' : 'false'); } catch (e) { /* no storage */ }
  }

  function drawOverlay(answer) {
    var started = performance.now();
    var paths = Array.isArray(answer) ? answer : (answer && answer.paths) || [];
    var airports = Array.isArray(answer) ? [] : (answer && answer.airports) || [];
    var imported = 0;
    paths.forEach(function (p) {
      if (!p || !Array.isArray(p.points) || p.points.length < 2) return;
      var opacity = p.arc ? 0.22 : 0.45;
      var line = L.polyline(unwrap(p.points), {
        renderer: lineRenderer, color: '#6366f1', weight: 2, opacity: opacity,
        dashArray: p.arc ? '4 6' : null, interactive: true
      });
      line.__path = p;
      line.__opacity = opacity;
      allLines.push(line);
      if (p.imported) { imported++; importedLines.addLayer(line); } else ownLines.addLayer(line);
    });
    ownLines.addTo(map);
    if (allLines.length && imported) {
      var showImported = storedSwitch('vorna_map_show_imported');
      $('imported-count').textContent = String(imported);
      $('imported-check').checked = showImported;
      $('imported-toggle').hidden = false;
      if (showImported) importedLines.addTo(map);
      $('imported-check').addEventListener('change', function () {
        var on = this.checked;
        storeSwitch('vorna_map_show_imported', on);
        if (on) importedLines.addTo(map); else map.removeLayer(importedLines);
      });
    } else {
      importedLines.addTo(map);
    }

    airports.forEach(function (a) {
      var c = dotColour();
      var dot = L.circleMarker([a.lat, a.lon], {
        pane: 'airports', radius: 4, color: c, fillColor: c, opacity: 0.9, fillOpacity: 0.9, weight: 1
      });
      dot.__airport = a;
      dot.bindTooltip(airportTip(a), { direction: 'top', offset: [0, -4] });
      dot.on('mouseover', function () { if (picked === null) highlight(a.icao); });
      dot.on('mouseout', function () { if (picked === null) restoreLines(); });
      dot.on('click', function (e) {
        L.DomEvent.stopPropagation(e);
        if (picked === a.icao) { release(); return; }
        picked = a.icao;
        highlight(a.icao);
      });
      dots.push(dot);
      airportDots.addLayer(dot);
      var label = L.marker([a.lat, a.lon], {
        pane: 'airportLabels', interactive: false, keyboard: false,
        icon: L.divIcon({ className: 'airport-label', html: '<span>' + esc(a.icao) + '</span>', iconSize: [0, 0] })
      });
      label.__icao = a.icao;
      airportLabels.addLayer(label);
    });
    if (airports.length) {
      var showAirports = storedSwitch('vorna_map_show_airports');
      $('airports-count').textContent = String(airports.length);
      $('airports-check').checked = showAirports;
      $('airports-toggle').hidden = false;
      if (showAirports) airportDots.addTo(map);
      $('airports-check').addEventListener('change', function () {
        var on = this.checked;
        storeSwitch('vorna_map_show_airports', on);
        if (on) airportDots.addTo(map); else { release(); map.removeLayer(airportDots); }
        updateLabelsForZoom();
      });
      updateLabelsForZoom();
    }
    // Open on the pilot's own flights rather than a whole continent, unless the map was already
    // moved by hand; a followed aircraft pans the map to itself anyway.
    var own = ownLines.getLayers().length ? ownLines : importedLines;
    var framed = false;
    if (follow && own.getLayers().length) {
      var bounds = own.getBounds();
      if (bounds.isValid()) {
        map.fitBounds(bounds, { padding: [40, 40], maxZoom: 10, animate: false });
        framed = true;
      }
    }
    window.__overlayStats = {
      paths: allLines.length, imported: imported, airports: airports.length,
      drawMs: performance.now() - started, framed: framed,
      view: { center: map.getCenter(), zoom: map.getZoom(), bounds: map.getBounds().toBBoxString() }
    };
  }

  fetch('/api/flights/paths', { cache: 'no-store' })
    .then(function (r) { return r.ok ? r.json() : null; })
    .then(function (d) { if (d) drawOverlay(d); })
    .catch(function () { /* the map works without the logbook lines */ });

  // Live aircraft -------------------------------------------------------------------------------

  var glyphs = {
    chevron: '<svg viewBox="0 0 28 28"><path d="M14 2 L24 25 L14 19 L4 25 Z"/></svg>',
    plane: '<svg viewBox="0 0 28 28"><path d="M14 1.5c1 0 1.7 1 1.7 2.4v6.6l9.8 5.6v2.6l-9.8-3v6.1l2.8 2.1v2.1L14 24.8 9.5 26v-2.1l2.8-2.1v-6.1l-9.8 3v-2.6l9.8-5.6V3.9c0-1.4.7-2.4 1.5-2.4z"/></svg>'
  };
  var aircraftHTML = '<div class="glyph">' + (cfg.iconStyle === 'plane' ? glyphs.plane : glyphs.chevron) + '</div>' +
    '<div class="data-tag"><div><span class="cs"></span><span class="type"></span></div>' +
    '<div class="nums"></div><div class="nums2"></div><div><span class="state"></span><span class="rate"></span></div></div>';
  var aircraft = null;
  var trailLine = null;
  var pageTrail = [];
  var follow = true;
  map.on('dragstart', function () { follow = false; });
  map.on('dblclick', function () { follow = true; });

  function pad(n, width) {
    var s = String(Math.abs(n));
    while (s.length < width) s = '0' + s;
    return s;
  }
  function vsText(vs) {
    var v = Math.round(vs || 0);
    if (v === 0) return '0';
    return v > 0 ? '+' + pad(v, 4) : String(v);
  }
  function round(n) { return Math.round(n || 0); }

  // The phase in the page's language; a phase no locale knows shows as the simulator named it.
  function phaseName(phase) {
    if (!phase) return '';
    return t('flight.phase.' + String(phase).toLowerCase(), String(phase));
  }

  function updateTag(el, d) {
    var q = function (sel) { return el.querySelector(sel); };
    q('.cs').textContent = d.callsign_override || d.callsign || d.aircraft_reg || '------';
    q('.type').textContent = d.aircraft_type || '----';
    q('.nums').textContent = 'ALT ' + round(d.alt).toLocaleString('en-US') + 'ft  HDG ' + pad(round(d.hdg), 3) +
      '\u00b0  GS ' + round(d.gs) + 'kt';
    q('.nums2').textContent = 'IAS ' + round(d.ias) + 'kt  VS ' + vsText(d.vs) + 'fpm  ' + (d.on_ground ? 'GND' : 'AIR');
    var state = q('.state');
    state.textContent = d.is_paused ? t('status.paused', 'Paused').toUpperCase() : (phaseName(d.phase).toUpperCase() || '---');
    state.className = 'state' + (d.is_paused ? ' paused' : '');
    var rate = d.sim_rate || 0;
    q('.rate').textContent = rate !== 0 && rate !== 1 ? (rate <= 1.2 ? String(Math.round(rate)) : rate.toFixed(1)) + 'x' : '';
  }

  function moveAircraft(d) {
    var pos = [d.lat, d.lon];
    if (!aircraft) {
      aircraft = L.marker(pos, {
        pane: 'aircraft', interactive: false, keyboard: false,
        icon: L.divIcon({ className: 'aircraft-icon', html: aircraftHTML, iconSize: [28, 28], iconAnchor: [14, 14] })
      }).addTo(map);
    } else {
      aircraft.setLatLng(pos);
    }
    var el = aircraft.getElement();
    if (el) {
      el.querySelector('.glyph').style.transform = 'rotate(' + (d.hdg || 0) + 'deg)';
      updateTag(el, d);
    }
    if (!d.trail) {
      var last = pageTrail[pageTrail.length - 1];
      if (!last || last[0] !== d.lat || last[1] !== d.lon) pageTrail.push(pos);
      if (pageTrail.length > 3600) pageTrail.shift();
    }
    drawTrail(d.trail || pageTrail);
    if (follow) map.panTo(pos, { animate: true, duration: 0.8 });
  }

  function drawTrail(points) {
    if (points.length < 2) {
      if (trailLine) { map.removeLayer(trailLine); trailLine = null; }
      return;
    }
    var pts = unwrap(points);
    if (!trailLine) trailLine = L.polyline(pts, { color: '#4ade80', weight: 2.5, opacity: 0.5, interactive: false }).addTo(map);
    else trailLine.setLatLngs(pts);
  }

  // Flight panel --------------------------------------------------------------------------------

  function flash(el) {
    el.classList.add('saved');
    setTimeout(function () { el.classList.remove('saved'); }, 1500);
  }
  function setUnlessFocused(el, value) {
    if (document.activeElement !== el && el.value !== value) el.value = value;
  }
  function bindField(el, path, key) {
    el.addEventListener('change', function () {
      var body = {};
      body[key] = el.value;
      post(path, body).then(function (r) { if (r.ok) flash(el); }).catch(function () {});
    });
  }
  bindField($('cs-input'), '/api/set-callsign', 'callsign');
  bindField($('reg-input'), '/api/set-registration', 'registration');
  var remarks = $('remarks-input');
  function countRemarks() { $('remarks-count').textContent = remarks.value.length + '/255'; }
  remarks.addEventListener('input', countRemarks);
  bindField(remarks, '/api/set-remarks', 'remarks');

  var rulesPill = $('rules-pill');
  function paintRules(rules) {
    var ifr = rules === 'IFR';
    rulesPill.textContent = ifr ? 'IFR' : 'VFR';
    rulesPill.setAttribute('aria-label', t('map.flightRules', 'Flight rules') + ': ' + rulesPill.textContent);
    rulesPill.style.setProperty('--grade', ifr ? '#38bdf8' : '#4ade80');
    rulesPill.style.borderColor = 'currentColor';
  }
  rulesPill.addEventListener('click', function () {
    var next = rulesPill.textContent === 'IFR' ? 'VFR' : 'IFR';
    paintRules(next);
    post('/api/set-flight-rules', { flight_rules: next }).catch(function () {});
  });

  $('record-btn').addEventListener('click', function () {
    post('/api/start-recording').catch(function () {});
  });
  $('stop-btn').addEventListener('click', function () {
    if (!window.confirm(t('map.endFlightConfirm', 'End the current flight and save to logbook?'))) return;
    post('/api/end-flight').then(function () {
      pageTrail = [];
      drawTrail([]);
    }).catch(function () {});
  });

  function showToast(text, ms) {
    var el = $('toast');
    el.textContent = text;
    el.hidden = false;
    clearTimeout(showToast.timer);
    showToast.timer = setTimeout(function () { el.hidden = true; }, ms);
  }

  // The server's one grading table; the last band has no upper limit.
  var grades = (cfg.touchdown_grades || []).map(function (g) { return [g[0] === null ? Infinity : g[0], g[1], g[2]]; });
  function hexAlpha(hex, alpha) {
    var n = parseInt(hex.slice(1), 16);
    return 'rgba(' + (n >> 16) + ', ' + ((n >> 8) & 255) + ', ' + (n & 255) + ', ' + alpha + ')';
  }
  function updateTouchdown(d) {
    var card = $('touchdown-card');
    var rate = d.touchdown_rate || 0;
    if (rate > 0) {
      var g = grades.filter(function (x) { return rate < x[0]; })[0] || [Infinity, 'hard', '#ef4444'];
      $('td-rate').textContent = '-' + Math.round(rate) + ' fpm';
      var pill = $('td-pill');
      pill.textContent = t('touchdown.' + g[1], g[1]);
      pill.style.setProperty('--grade', g[2]);
      pill.style.background = hexAlpha(g[2], 0.15);
      card.hidden = false;
    } else if (d.flight_state === 1) {
      card.hidden = true;
    }
  }

  // The attached plan ---------------------------------------------------------------------------

  var routeLayer = null, routeDrawn = false;
  function showPlan(ofp) {
    $('sb-origin').textContent = ofp.origin || '';
    $('sb-destination').textContent = ofp.destination || '';
    $('sb-flight').textContent = ofp.flight || '';
    var block = Math.max(0, Math.round(ofp.block_time || 0));
    $('sb-block').textContent = Math.floor(block / 60) + 'h' + pad(block % 60, 2);
    $('sb-text').textContent = ofp.route || '';
    $('simbrief-card').hidden = false;
  }
  function drawRoute(waypoints) {
    if (!Array.isArray(waypoints) || waypoints.length < 2) return;
    var fixes = waypoints.filter(function (w) { return w && w.lat !== 0 && w.lon !== 0; });
    if (routeLayer) map.removeLayer(routeLayer);
    routeLayer = L.layerGroup().addTo(map);
    var pts = unwrap(fixes.map(function (w) { return [w.lat, w.lon]; }));
    routeDrawn = true;
    if (!pts.length) return;
    var line = L.polyline(pts, { color: '#22d3ee', weight: 2, opacity: 0.7, dashArray: '8 6', interactive: false }).addTo(routeLayer);
    fixes.forEach(function (w, i) {
      L.circleMarker(pts[i], { radius: 3, color: '#22d3ee', fillColor: '#22d3ee', fillOpacity: 0.8, weight: 1 })
        .bindTooltip(esc(w.ident || '') + (w.fl ? ' FL' + esc(w.fl) : ''))
        .addTo(routeLayer);
    });
    map.fitBounds(line.getBounds().pad(0.1));
    follow = false;
  }

  var importBtn = $('import-btn');
  function restoreImport(label, ms) {
    importBtn.textContent = label;
    setTimeout(function () {
      importBtn.textContent = t('map.importOFP', 'Import OFP');
      importBtn.title = '';
      importBtn.disabled = false;
    }, ms);
  }
  importBtn.addEventListener('click', function () {
    importBtn.textContent = t('preflight.importing', 'Importing...');
    importBtn.disabled = true;
    post('/api/simbrief/import').then(function (r) {
      return r.text().then(function (body) {
        var data = null;
        try { data = JSON.parse(body); } catch (e) { data = null; }
        if (r.ok && data && data.ok) {
          showPlan(data);
          drawRoute(data.waypoints);
          importBtn.textContent = t('map.importOFP', 'Import OFP');
          importBtn.disabled = false;
          return;
        }
        importBtn.title = data && data.error ? String(data.error) : '';
        restoreImport(t('preflight.importFailed', 'Import failed'), 4000);
      });
    }).catch(function () { restoreImport(t('map.connectionError', 'Connection error'), 3000); });
  });

  // Simulator switch prompt ---------------------------------------------------------------------

  var banner = $('switch-banner');
  function updateBanner(d) {
    var show = !!(d.connected && d.data_stale && d.other_sim_available && !d.other_sim_dismissed);
    if (show && banner.hidden) {
      var msg = $('switch-msg');
      msg.textContent = '';
      var strong = document.createElement('b');
      strong.textContent = t('map.switchStopped', '{sim} stopped responding.')
        .replace('{sim}', d.sim_name || t('map.currentSim', 'current sim'));
      msg.appendChild(strong);
      msg.appendChild(document.createTextNode(' ' + t('map.switchOffer', '{sim} is running \u2014 switch to it?')
        .replace('{sim}', d.other_sim_name || t('map.anotherSim', 'another sim')) + ' '));
      var dim = document.createElement('span');
      dim.className = 'dim';
      dim.textContent = t('map.switchNote', '(Saves any in-progress flight first.)');
      msg.appendChild(dim);
    }
    banner.hidden = !show;
  }
  $('switch-btn').addEventListener('click', function () {
    var btn = this;
    btn.textContent = t('map.switching', 'Switching\u2026');
    btn.disabled = true;
    post('/api/switch-sim').then(function (r) {
      if (!r.ok) throw new Error('switch failed');
      banner.hidden = true;
    }).catch(function () { /* the banner stays for another try */ }).then(function () {
      btn.textContent = t('map.switch', 'Switch');
      btn.disabled = false;
    });
  });
  $('stay-btn').addEventListener('click', function () {
    banner.hidden = true;
    post('/api/dismiss-sim-prompt').catch(function () {});
  });

  // Live loop -----------------------------------------------------------------------------------

  var telemetrySeen = false;
  function updateNoTelemetry(d) {
    var box = $('no-telemetry');
    if (telemetrySeen) return;
    if (d && d.connected && d.lat) {
      telemetrySeen = true;
      box.hidden = true;
      return;
    }
    var connected = !!(d && d.connected);
    $('no-telemetry-title').textContent = connected ? t('map.connectedTitle', 'Connected \u2014 waiting for telemetry')
      : t('map.noTelemetry', 'No telemetry data');
    $('no-telemetry-hint').textContent = connected ? t('map.connectedHint', 'Load a flight in your simulator to see your aircraft here.')
      : t('map.waitingConnection', 'Waiting for simulator connection...');
    box.hidden = false;
  }

  function updatePanel(d) {
    $('panel-waiting').hidden = !!d.connected;
    $('panel-connected').hidden = !d.connected;
    updateTouchdown(d);
    if (!d.connected) return;
    var photo = $('aircraft-photo');
    var src = typeof d.aircraft_photo === 'string' && /^https?:\/\//i.test(d.aircraft_photo) ? d.aircraft_photo : '';
    if (photo.getAttribute('src') !== src) {
      if (src) photo.setAttribute('src', src); else photo.removeAttribute('src');
    }
    photo.hidden = !src;
    $('panel-aircraft').textContent = d.aircraft_type || t('status.connecting', 'Connecting...');
    paintRules(d.flight_rules);
    setUnlessFocused($('cs-input'), d.callsign_override || d.callsign || '');
    setUnlessFocused($('reg-input'), d.reg_override || d.aircraft_reg || '');
    if (document.activeElement !== remarks && remarks.value !== (d.remarks || '')) {
      remarks.value = d.remarks || '';
      countRemarks();
    }
    importBtn.hidden = !d.simbrief_configured;
    var recording = d.flight_state === 1;
    $('record-btn').hidden = recording;
    $('stop-btn').hidden = !recording;
  }

  function onLive(d) {
    if (window.__updateHeaderStatus) window.__updateHeaderStatus(d);
    updateNoTelemetry(d);
    updatePanel(d);
    updateBanner(d);
    if (d.ofp) {
      showPlan(d.ofp);
      if (!routeDrawn) drawRoute(d.ofp.waypoints);
    }
    if (d.auto_record_started) showToast(t('status.autoRecordStarted', 'Recording started automatically'), 3000);
    if (d.connected && d.lat && d.lon) moveAircraft(d);
    $('saved-notice').hidden = !d.last_flight_saved;
    window.__lastLive = d;
  }

  function poll() {
    var delay = 1000;
    fetch('/api/live', { cache: 'no-store' })
      .then(function (r) { if (!r.ok) throw new Error('status ' + r.status); return r.json(); })
      .then(function (d) {
        if (d.parked_countdown > 0) delay = 500;
        onLive(d);
      }, function () {
        if (window.__updateHeaderStatus) window.__updateHeaderStatus(null);
      })
      .catch(function (e) { if (window.console) console.warn('live update failed', e); })
      .then(function () { setTimeout(poll, delay); });
  }

  applyTiles();
  updateNoTelemetry(null);
  poll();
})();
