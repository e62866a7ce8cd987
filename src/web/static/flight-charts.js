// The flight page's charts, drawn with uPlot from window.__flightAnalysis: the approach's vertical
// profile against the 3° path, the touchdown zone seen from above, vertical speed and airspeed
// around the touchdown, and altitude and speed over the whole flight with its phases shaded. A
// chart without data says so instead of drawing an empty frame. window.__charts keeps each
// chart's data as drawn, for the page tests.
(function () {
  'use strict';
  var strings = window.__i18n || {};
  var data = window.__flightAnalysis || {};
  var charts = {};
  window.__charts = charts;
  function t(key, fallback) { return strings[key] || fallback || key; }
  var root = document.documentElement;
  var light = root.classList.contains('theme-light') ||
    (root.classList.contains('theme-system') && window.matchMedia('(prefers-color-scheme: light)').matches);
  var axisColor = light ? '#3f3f46' : '#a1a1aa';
  var gridColor = light ? 'rgba(0,0,0,0.08)' : 'rgba(255,255,255,0.08)';
  var kFeetPerMetre = 3.28084;
  var kGlideTan = Math.tan(3 * Math.PI / 180);

  function box(id) { return document.getElementById(id); }
  function say(el, text) {
    var p = document.createElement('p');
    p.className = 'missing';
    p.textContent = text;
    el.appendChild(p);
  }
  function width(el) { return Math.max(260, Math.min(el.clientWidth || 600, 1200)); }
  function axis(label, side) {
    return { label: label, side: side, stroke: axisColor, grid: { stroke: gridColor }, ticks: { stroke: gridColor } };
  }
  function draw(name, el, opts, series) {
    if (typeof uPlot === 'undefined') {
      say(el, t('flight.charts.unavailable', 'The charts could not be loaded.'));
      return;
    }
    opts.width = width(el);
    opts.height = opts.height || 260;
    var u = new uPlot(opts, series, el);
    charts[name] = { data: series, plot: u };
    window.addEventListener('resize', function () { u.setSize({ width: width(el), height: opts.height }); });
  }

  // Landing trajectory rows: [along_m, cross_m, agl_ft, msl_ft, ias, vs, on_ground].
  var traj = data.landing_trajectory || [];
  var last = (data.landings || []).filter(function (l) { return l.runway; }).pop();
  var touchdownMsl = null;
  traj.some(function (p) { if (p[6]) { touchdownMsl = p[3]; return true; } return false; });

  function approachProfile() {
    var el = box('chart-approach');
    if (!el) return;
    // The final approach and flare: walking back in time from the touchdown, the samples that come
    // ever nearer the runway and lie close to its extended centreline; the circuit before the turn
    // onto final would fold the profile over itself.
    var air = [];
    var lastAirborne = -1;
    for (var i = 0; i < traj.length && !traj[i][6]; i++) lastAirborne = i;
    for (var j = lastAirborne; j >= 0; j--) {
      var p = traj[j];
      if (air.length && p[0] >= air[air.length - 1][0]) break;
      if (Math.abs(p[1]) > 150 + 0.25 * Math.abs(p[0])) break;
      air.push(p);
    }
    air.reverse();
    if (air.length < 2 || touchdownMsl === null) {
      say(el, t('flight.charts.noApproach', 'No approach was recorded against the landing runway, so there is no vertical profile.'));
      return;
    }
    var x = [], h = [], path = [], g1000 = [], g500 = [];
    air.forEach(function (p) {
      x.push(p[0]);
      h.push(p[3] - touchdownMsl);
      path.push(-p[0] * kGlideTan * kFeetPerMetre);
      g1000.push(1000);
      g500.push(500);
    });
    draw('approach', el, {
      title: t('flight.charts.approach', 'Approach: height above the runway'),
      scales: { x: { time: false } },
      axes: [axis(t('flight.charts.distanceToThreshold', 'Distance to threshold (m)')), axis('ft')],
      series: [{ label: 'm' },
        { label: t('flight.charts.height', 'Height'), stroke: '#38bdf8', width: 2, points: { show: false } },
        { label: t('flight.charts.glidePath', '3° path'), stroke: '#a1a1aa', dash: [6, 4], width: 1, points: { show: false } },
        { label: t('flight.charts.gate1000', 'Stable by 1000 ft'), stroke: '#fbbf24', dash: [2, 4], width: 1, points: { show: false } },
        { label: t('flight.charts.gate500', 'Stable by 500 ft'), stroke: '#f97316', dash: [2, 4], width: 1, points: { show: false } }],
    }, [x, h, path, g1000, g500]);
  }

  function touchdownZone() {
    var el = box('chart-zone');
    if (!el) return;
    if (!last) {
      say(el, t('flight.charts.noZone', 'No landing runway was identified, so there is no touchdown plan.'));
      return;
    }
    var r = last.runway;
    var half = r.width_ft / kFeetPerMetre / 2;
    var roll = traj.filter(function (p) { return p[6] && p[0] >= 0; });
    // One x axis for every series: the runway's ends, the roll-out samples and each touchdown.
    var xs = [0, r.usable_length_m + r.displaced_m];
    roll.forEach(function (p) { xs.push(p[0]); });
    var tds = (data.landings || []).filter(function (l) { return l.runway && l.runway.runway === r.runway && l.runway.airport === r.airport; });
    tds.forEach(function (l) { xs.push(l.runway.touchdown_dist_m); });
    xs = xs.filter(function (v, i, a) { return a.indexOf(v) === i; }).sort(function (a, b) { return a - b; });
    function column(values) { return xs.map(function (x) { return values.has(x) ? values.get(x) : null; }); }
    var left = new Map([[0, -half], [xs[xs.length - 1], -half]]);
    var right = new Map([[0, half], [xs[xs.length - 1], half]]);
    var centre = new Map([[0, 0], [xs[xs.length - 1], 0]]);
    var trace = new Map();
    roll.forEach(function (p) { trace.set(p[0], p[1]); });
    var points = new Map();
    tds.forEach(function (l) { points.set(l.runway.touchdown_dist_m, l.runway.centerline_dev_m); });
    var spread = half * 2;
    roll.forEach(function (p) { spread = Math.max(spread, Math.abs(p[1]) * 1.2); });
    draw('zone', el, {
      title: t('flight.charts.zone', 'Touchdown zone: runway ') + r.airport + ' ' + r.runway,
      height: 220,
      scales: { x: { time: false }, y: { range: [-spread, spread] } },
      axes: [axis(t('flight.charts.alongRunway', 'Along the runway (m)')), axis(t('flight.charts.rightOfCentreline', 'Right of the centreline (m)'))],
      series: [{ label: 'm' },
        { label: t('flight.charts.runwayEdge', 'Runway edge'), stroke: axisColor, width: 2, spanGaps: true, points: { show: false } },
        { label: t('flight.charts.runwayEdge', 'Runway edge'), stroke: axisColor, width: 2, spanGaps: true, points: { show: false } },
        { label: t('flight.charts.centreline', 'Centreline'), stroke: axisColor, dash: [10, 8], width: 1, spanGaps: true, points: { show: false } },
        { label: t('flight.charts.rollout', 'Roll-out'), stroke: '#4ade80', width: 2, spanGaps: true, points: { show: false } },
        { label: t('flight.charts.touchdowns', 'Touchdowns'), stroke: '#f87171', width: 0, paths: function () { return null; },
          points: { show: true, size: 9, fill: '#f87171' } }],
    }, [xs, column(left), column(right), column(centre), column(trace), column(points)]);
    if (!roll.length) say(el, t('flight.charts.noRollout', 'No roll-out samples were stored for this landing.'));
  }

  function aroundTouchdown() {
    var el = box('chart-touchdown');
    if (!el) return;
    var w = data.touchdown_window || [];
    if (w.length < 2) {
      say(el, t('flight.charts.noTouchdownTrail', 'No detailed trail around the touchdown was stored, so there is no touchdown chart.'));
      return;
    }
    draw('touchdown', el, {
      title: t('flight.charts.touchdown', 'Around the touchdown'),
      scales: { x: { time: false }, vs: {}, kt: {} },
      axes: [axis(t('flight.charts.secondsFromTouchdown', 'Seconds from touchdown')), Object.assign(axis('fpm'), { scale: 'vs' }),
        Object.assign(axis('kts', 1), { scale: 'kt' })],
      series: [{ label: 's' },
        { label: t('flight.charts.vs', 'Vertical speed'), stroke: '#38bdf8', width: 2, scale: 'vs', points: { show: false } },
        { label: t('flight.charts.ias', 'Airspeed'), stroke: '#a78bfa', width: 2, scale: 'kt', points: { show: false } }],
    }, [w.map(function (p) { return p[0]; }), w.map(function (p) { return p[1]; }), w.map(function (p) { return p[2]; })]);
    var l = (data.landings || [])[(data.landings || []).length - 1];
    say(el, t('flight.charts.gOnlyAtTouchdown', 'The load factor is recorded once per touchdown, not as a series:') + ' ' +
      (l && l.g !== null ? Number(l.g).toFixed(2) + ' g' : t('flight.landings.notRecorded', 'not recorded')));
  }

  function wholeFlight() {
    var el = box('chart-flight');
    if (!el) return;
    var p = data.profile || [];
    if (p.length < 2) {
      say(el, t('flight.charts.noProfile', 'Fewer than two samples were stored, so there is no altitude and speed chart.'));
      return;
    }
    var colors = data.phase_colors || {};
    // Phases shaded behind the lines: one band per run of a phase.
    function shade(u) {
      var ctx = u.ctx;
      ctx.save();
      var start = 0;
      for (var i = 1; i <= p.length; i++) {
        if (i < p.length && p[i][3] === p[start][3]) continue;
        var x0 = u.valToPos(p[start][0], 'x', true), x1 = u.valToPos(p[Math.min(i, p.length - 1)][0], 'x', true);
        ctx.globalAlpha = 0.18;
        ctx.fillStyle = colors[p[start][3]] || '#71717a';
        ctx.fillRect(x0, u.bbox.top, Math.max(1, x1 - x0), u.bbox.height);
        start = i;
      }
      ctx.restore();
    }
    draw('flight', el, {
      title: t('flight.charts.flight', 'Altitude and speed'),
      scales: { x: { time: false }, ft: {}, kt: {} },
      axes: [axis(t('flight.charts.minutes', 'Minutes'), 2), Object.assign(axis('ft'), { scale: 'ft' }), Object.assign(axis('kts', 1), { scale: 'kt' })],
      hooks: { drawClear: [shade] },
      series: [{ label: 'min' },
        { label: t('flight.charts.altitude', 'Altitude'), stroke: '#38bdf8', width: 2, scale: 'ft', points: { show: false } },
        { label: t('flight.charts.ias', 'Airspeed'), stroke: '#a78bfa', width: 2, scale: 'kt', points: { show: false } }],
    }, [p.map(function (r) { return r[0] / 60; }), p.map(function (r) { return r[1]; }), p.map(function (r) { return r[2]; })]);
  }

  [approachProfile, touchdownZone, aroundTouchdown, wholeFlight].forEach(function (chart) {
    try { chart(); } catch (e) {
      // A chart that cannot be drawn must not take the others with it; the console shows why.
      console.error(e);
    }
  });
})();
