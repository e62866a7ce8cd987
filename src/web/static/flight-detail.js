// The flight page's landing and takeoff cards, the flown track on the map and the phase timeline's
// labels, drawn from window.__flightAnalysis (the server's analysis of the stored flight). Whatever
// the flight lacks is said in words; nothing here may leave a blank or throw on a partial record.
(function () {
  'use strict';
  var strings = window.__i18n || {};
  var data = window.__flightAnalysis || {};
  function t(key, fallback) { return strings[key] || fallback || key; }
  function tn(key, fallback, n) { return t(key, fallback).replace('{n}', n); }
  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = text;
    return e;
  }
  function num(v, decimals) { return Number(v).toFixed(decimals); }
  function signed(v, decimals) { return (v > 0 ? '+' : '') + num(v, decimals); }
  function clock(iso) {
    if (!iso) return '';
    var d = new Date(iso);
    if (isNaN(d.getTime())) return '';
    return String(d.getUTCHours()).padStart(2, '0') + ':' + String(d.getUTCMinutes()).padStart(2, '0') + 'Z';
  }
  function gradeLabel(grade) { return grade ? t('touchdown.' + grade, grade) : ''; }

  // One fact of a card: a label, a value, an optional second line.
  function fact(list, field, label, value, sub, color) {
    var row = el('div', 'fact');
    row.dataset.field = field;
    row.appendChild(el('dt', null, label));
    var dd = el('dd', 'mono' + (color ? ' graded' : ''), value);
    if (color) dd.style.setProperty('--grade', color);
    if (sub) dd.appendChild(el('small', null, sub));
    row.appendChild(dd);
    list.appendChild(row);
  }
  function missing(container, text) { container.appendChild(el('p', 'missing', text)); }
  function offsetText(m) {
    if (Math.abs(m) < 0.05) return t('flight.landings.onCentreline', 'on the centreline');
    return num(Math.abs(m), 1) + ' m ' + (m > 0 ? t('flight.landings.right', 'right') : t('flight.landings.left', 'left'));
  }
  function bankText(b) {
    if (Math.abs(b) < 0.05) return num(0, 1) + '\u00b0';
    return (b > 0 ? t('flight.landings.rightShort', 'R') : t('flight.landings.leftShort', 'L')) + ' ' + num(Math.abs(b), 1) + '\u00b0';
  }
  function scorePill(parent, score, max, color, field) {
    var pill = el('span', 'score-pill graded', score + ' / ' + max);
    pill.dataset.field = field;
    pill.style.setProperty('--grade', color);
    parent.appendChild(pill);
  }

  function stabilityBlock(card, s) {
    var box = el('div', 'stability');
    var head = el('h3', null, t('flight.landings.stability', 'Approach stability') + ' ');
    box.appendChild(head);
    if (!s) {
      missing(box, t('flight.landings.noStability', 'Too few approach points between 100 and 1000 ft to judge the approach.'));
      card.appendChild(box);
      return;
    }
    scorePill(head, s.score, s.max, s.color, 'stability');
    head.appendChild(el('span', 'verdict', s.stabilized ? t('flight.landings.stabilized', 'stabilised') : t('flight.landings.unstable', 'not stabilised')));
    var reasons = el('ul', 'reasons');
    function reason(label, score, max, detail) {
      var li = el('li', score < max ? 'short' : 'full');
      li.appendChild(el('span', 'reason-label', label));
      li.appendChild(el('span', 'mono reason-score', score + '/' + max));
      li.appendChild(el('span', 'reason-detail', detail));
      reasons.appendChild(li);
    }
    reason(t('flight.landings.glidepath', 'Glide path'), s.glidepath_score, 12, num(s.gs_angle, 1) + '\u00b0');
    reason(t('flight.landings.vsSteadiness', 'Steady descent'), s.vs_consistency, 10,
      '\u03c3 ' + num(s.vs_std_dev, 0) + ' fpm');
    reason(t('flight.landings.speedSteadiness', 'Steady speed'), s.speed_score, 8,
      num(s.avg_speed_kt, 0) + ' kts, \u03c3 ' + num(s.speed_std_dev, 1));
    reason(t('flight.landings.gear', 'Gear down'), s.gear_score, 5,
      s.gear_down_agl > 0 ? num(s.gear_down_agl, 0) + ' ft AGL' : t('flight.landings.notSeen', 'not seen moving'));
    reason(t('flight.landings.flaps', 'Flaps set'), s.flap_score, 5,
      s.flaps_set_agl > 0 ? num(s.flaps_set_agl, 0) + ' ft AGL' : t('flight.landings.notSeen', 'not seen moving'));
    box.appendChild(reasons);
    card.appendChild(box);
  }

  function landingCard(l, total) {
    var card = el('article', 'landing-card');
    card.dataset.n = l.n;
    var head = el('header');
    var kind = l.touch_and_go ? t('flight.landings.touchAndGo', 'Touch-and-go') : t('flight.landings.fullStop', 'Full stop');
    head.appendChild(el('span', 'kind', total > 1 ? l.n + '. ' + kind : kind));
    if (l.time) head.appendChild(el('time', 'mono', clock(l.time)));
    if (l.quality) scorePill(head, l.quality.score, l.quality.max, l.quality.color, 'score');
    card.appendChild(head);

    var list = el('dl', 'facts');
    var r = l.runway;
    if (r) {
      fact(list, 'runway', t('flight.landings.runway', 'Runway'), r.airport + ' ' + r.runway, num(r.usable_length_m, 0) + ' m');
      fact(list, 'distance', t('flight.landings.fromThreshold', 'From threshold'), r.touchdown_dist_m + ' m',
        r.touchdown_dist_ft + ' ft \u00b7 ' + (r.in_touchdown_zone ? t('flight.landings.inZone', 'in the touchdown zone') : t('flight.landings.outsideZone', 'outside the touchdown zone')));
      fact(list, 'remaining', t('flight.landings.remaining', 'Runway remaining'), r.remaining_m + ' m', r.remaining_ft + ' ft');
      fact(list, 'centreline', t('flight.landings.centreline', 'Centreline'), offsetText(r.centerline_dev_m), num(Math.abs(r.centerline_dev_ft), 1) + ' ft');
    }
    fact(list, 'rate', t('flight.landings.rate', 'Rate'), l.rate_fpm + ' fpm', gradeLabel(l.grade), l.grade_color);
    fact(list, 'g', t('flight.landings.g', 'G-Force'), l.g === null ? '\u2014' : num(l.g, 2), l.g === null ? t('flight.landings.notRecorded', 'not recorded') : '');
    fact(list, 'pitch', t('flight.landings.pitch', 'Pitch'), l.pitch === null ? '\u2014' : signed(l.pitch, 1) + '\u00b0',
      l.pitch === null ? t('flight.landings.notRecorded', 'not recorded') : t('flight.landings.noseUpPositive', 'nose up +'));
    fact(list, 'bank', t('flight.landings.bank', 'Bank'), l.bank === null ? '\u2014' : bankText(l.bank),
      l.bank === null ? t('flight.landings.notRecorded', 'not recorded') : '');
    card.appendChild(list);
    if (!r) missing(card, t('flight.landings.noRunway', 'No runway was identified for this touchdown, so there is no distance, centreline offset or score.'));
    stabilityBlock(card, l.stability);
    return card;
  }

  function renderLandings() {
    var box = document.getElementById('landing-cards');
    if (!box) return;
    var landings = data.landings || [];
    if (!landings.length) {
      missing(box, t('flight.landings.none', 'No touchdown was recorded on this flight.'));
      return;
    }
    landings.forEach(function (l) { box.appendChild(landingCard(l, landings.length)); });
  }

  function renderTakeoff() {
    var box = document.getElementById('takeoff-card');
    if (!box) return;
    var to = data.takeoff;
    if (!to) {
      missing(box, t('flight.takeoff.none', 'No takeoff runway was identified for this flight.'));
      return;
    }
    var card = el('article', 'landing-card takeoff');
    var list = el('dl', 'facts');
    fact(list, 'runway', t('flight.landings.runway', 'Runway'), to.airport + ' ' + to.runway, num(to.usable_length_m, 0) + ' m');
    fact(list, 'rotation', t('flight.takeoff.rotation', 'Rotation'), to.rotation_dist_m + ' m', to.rotation_dist_ft + ' ft \u00b7 ' + num(to.rotation_dist_pct, 1) + ' %');
    fact(list, 'liftoff', t('flight.takeoff.liftoff', 'Lift-off'), to.liftoff_dist_m + ' m', to.liftoff_dist_ft + ' ft \u00b7 ' + num(to.liftoff_dist_pct, 1) + ' %');
    fact(list, 'centreline', t('flight.takeoff.centreline', 'Mean centreline offset'), num(to.centerline_dev_m, 1) + ' m', num(to.centerline_dev_ft, 1) + ' ft');
    card.appendChild(list);
    box.appendChild(card);
  }

  // The track, one line per run of a phase in the phase's colour; runway ends and touchdowns marked.
  function drawTrack() {
    var map = window.__flightMap;
    var note = document.getElementById('track-missing');
    var track = data.track || { points: [], phases: [] };
    var pts = track.points || [];
    var drawn = { lines: [], vertices: 0 };
    window.__flightTrack = drawn;
    if (!map) return;
    if (pts.length < 2 && note) {
      note.hidden = false;
      note.textContent = pts.length === 1 ? t('flight.missing.onePoint', 'Only one position was stored for this flight, so there is no track to draw.')
        : t('flight.missing.trail', 'No positions were stored for this flight, so there is no track to draw.');
    }
    var unwrapped = [];
    pts.forEach(function (p, i) {
      var lon = p[1];
      if (i > 0) {
        var prev = unwrapped[i - 1][1];
        while (lon - prev > 180) lon -= 360;
        while (lon - prev < -180) lon += 360;
      }
      unwrapped.push([p[0], lon]);
    });
    var group = L.featureGroup().addTo(map);
    var runStart = 0;
    for (var i = 1; i <= pts.length; i++) {
      if (i < pts.length && pts[i][2] === pts[runStart][2]) continue;
      // Each run ends where the next begins, so the line has no gaps.
      var end = Math.min(i, pts.length - 1);
      var latlngs = unwrapped.slice(runStart, end + 1);
      if (latlngs.length >= 2) {
        var phase = track.phases[pts[runStart][2]] || {};
        var line = L.polyline(latlngs, { color: phase.color || '#71717a', weight: 3, opacity: 0.9 })
          .bindTooltip(t('flight.phase.' + phase.phase, phase.phase || ''), { sticky: true }).addTo(group);
        drawn.lines.push(line);
      }
      runStart = i;
    }
    drawn.vertices = pts.length >= 2 ? pts.length : 0;
    if (pts.length >= 1) {
      L.circleMarker(unwrapped[0], { radius: 5, color: '#22c55e', fillColor: '#22c55e', fillOpacity: 1 })
        .bindTooltip(t('flight.detail.departure')).addTo(group);
    }
    if (pts.length >= 2) {
      L.circleMarker(unwrapped[pts.length - 1], { radius: 5, color: '#f87171', fillColor: '#f87171', fillOpacity: 1 })
        .bindTooltip(t('flight.detail.arrival')).addTo(group);
    }
    var ends = [];
    function runwayEnds(r, label) {
      if (!r || !r.threshold || !r.end) return;
      L.polyline([r.threshold, r.end], { color: '#e4e4e7', weight: 6, opacity: 0.35, interactive: false }).addTo(group);
      [[r.threshold, r.runway], [r.end, '']].forEach(function (e) {
        var m = L.circleMarker(e[0], { radius: 4, color: '#e4e4e7', weight: 2, fillColor: '#18181b', fillOpacity: 1 });
        m.bindTooltip(label + ' ' + r.airport + (e[1] ? ' ' + e[1] : '')).addTo(group);
        ends.push(m);
      });
    }
    (data.landings || []).forEach(function (l) {
      if (l.lat || l.lon) {
        L.circleMarker([l.lat, l.lon], { radius: 6, color: l.grade_color, fillColor: l.grade_color, fillOpacity: 0.9 })
          .bindTooltip(l.n + '. ' + l.rate_fpm + ' fpm ' + gradeLabel(l.grade)).addTo(group);
      }
    });
    var last = (data.landings || []).filter(function (l) { return l.runway; }).pop();
    if (last) runwayEnds(last.runway, t('flight.landings.runway', 'Runway'));
    if (data.takeoff && !(last && last.runway.runway === data.takeoff.runway && last.runway.airport === data.takeoff.airport)) {
      runwayEnds(data.takeoff, t('flight.landings.runway', 'Runway'));
    }
    drawn.runwayEnds = ends.length;
    if (group.getLayers().length) {
      var b = group.getBounds();
      if (b.isValid()) {
        if (pts.length >= 2) map.fitBounds(b, { padding: [20, 20] });
        else map.setView(b.getCenter(), 13);
      }
    }
  }

  // Timeline labels that do not fit are abbreviated, and when even that does not fit left out;
  // the legend under the strip names every phase.
  function fitTimeline() {
    var strip = document.getElementById('timeline');
    var legend = document.getElementById('timeline-legend');
    if (!strip) return;
    var seen = {};
    Array.prototype.forEach.call(strip.children, function (block) {
      var full = block.dataset.full || block.textContent;
      block.dataset.full = full;
      block.textContent = full;
      if (block.scrollWidth > block.clientWidth + 1) block.textContent = full.slice(0, 3);
      if (block.scrollWidth > block.clientWidth + 1) block.textContent = '';
      if (legend && !seen[full]) {
        seen[full] = true;
        var item = el('span', 'legend-item');
        var swatch = el('i');
        swatch.style.background = block.style.background;
        item.appendChild(swatch);
        item.appendChild(document.createTextNode(full));
        legend.appendChild(item);
      }
    });
    window.addEventListener('resize', function () {
      Array.prototype.forEach.call(strip.children, function (block) {
        var full = block.dataset.full;
        block.textContent = full;
        if (block.scrollWidth > block.clientWidth + 1) block.textContent = full.slice(0, 3);
        if (block.scrollWidth > block.clientWidth + 1) block.textContent = '';
      });
    });
  }

  renderLandings();
  renderTakeoff();
  drawTrack();
  fitTimeline();
})();
