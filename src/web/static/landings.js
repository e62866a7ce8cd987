// The landings page: the filters apply as soon as one changes, and the chart of the landings over
// time (rate, centreline offset, touchdown distance, score) from window.__landingSeries.
(function () {
  'use strict';
  var strings = window.__i18n || {};
  function t(key, fallback) { return strings[key] || fallback || key; }
  function esc(v) {
    return String(v).replace(/[&<>"']/g, function (c) { return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c]; });
  }
  var form = document.getElementById('landing-filters');
  if (form) {
    Array.prototype.forEach.call(form.querySelectorAll('select'), function (s) {
      s.addEventListener('change', function () { form.submit(); });
    });
  }
  var rows = window.__landingSeries || [];
  // Rows: [seconds, rate, |offset|, distance, score, id, date, type, airport, runway, offset,
  // rate colour, score colour]; measured values are null without a runway. Newest first here.
  var body = document.querySelector('#landings-table tbody');
  if (body) {
    var dash = '\u2014';
    var cells = [];
    for (var i = rows.length - 1; i >= 0; i--) {
      var r = rows[i];
      var measured = r[3] !== null;
      cells.push('<tr data-id="' + esc(r[5]) + '"><td class="mono"><a href="/flight?id=' + encodeURIComponent(r[5]) + '">' + esc(r[6]) +
        '</a></td><td>' + esc(r[7] || dash) + '</td><td class="mono">' + esc(r[8] || dash) + '</td><td class="mono">' + esc(r[9] || dash) +
        '</td><td class="mono graded rate" style="--grade: ' + esc(r[11]) + '">' + (r[1] ? r[1] : dash) +
        '</td><td class="mono offset">' + (measured ? Number(r[10]).toFixed(1) : dash) + '</td><td class="mono distance">' + (measured ? r[3] : dash) +
        '</td><td class="mono score' + (measured ? ' graded" style="--grade: ' + esc(r[12]) : '') + '">' + (measured ? r[4] : dash) + '</td></tr>');
    }
    body.innerHTML = cells.join('');
  }
  var el = document.getElementById('landings-chart');
  window.__landingsChart = null;
  if (!el) return;
  if (rows.length < 2 || typeof uPlot === 'undefined') {
    var p = document.createElement('p');
    p.className = 'missing';
    p.textContent = typeof uPlot === 'undefined' ? t('flight.charts.unavailable', 'The charts could not be loaded.')
      : t('landings.tooFewForChart', 'A chart over time needs at least two landings.');
    el.appendChild(p);
    return;
  }
  var root = document.documentElement;
  var light = root.classList.contains('theme-light') ||
    (root.classList.contains('theme-system') && window.matchMedia('(prefers-color-scheme: light)').matches);
  var axisColor = light ? '#3f3f46' : '#a1a1aa';
  var grid = light ? 'rgba(0,0,0,0.08)' : 'rgba(255,255,255,0.08)';
  function axis(scale, label, side) {
    return { scale: scale, label: label, side: side, stroke: axisColor, grid: { stroke: grid, show: scale === 'fpm' }, ticks: { stroke: grid } };
  }
  var data = [0, 1, 2, 3, 4].map(function (c) { return rows.map(function (r) { return r[c]; }); });
  function width() { return Math.max(280, Math.min(el.clientWidth || 800, 1400)); }
  var u = new uPlot({
    width: width(), height: 300,
    scales: { x: { time: true }, fpm: {}, m: {}, score: { range: [0, 88] } },
    axes: [{ stroke: axisColor, grid: { stroke: grid }, ticks: { stroke: grid } }, axis('fpm', 'fpm', 3), axis('m', 'm', 1)],
    series: [{},
      { label: t('table.tdRate', 'Rate'), scale: 'fpm', stroke: '#38bdf8', width: 1.5, points: { show: true, size: 4 } },
      { label: t('landings.offset', 'Centreline offset'), scale: 'm', stroke: '#fbbf24', width: 1, spanGaps: true, points: { show: true, size: 4 } },
      { label: t('landings.distance', 'Touchdown distance'), scale: 'm', stroke: '#a78bfa', width: 1, spanGaps: true, points: { show: true, size: 4 } },
      { label: t('landings.score', 'Score'), scale: 'score', stroke: '#4ade80', width: 1.5, spanGaps: true, points: { show: true, size: 4 } }]
  }, data, el);
  window.__landingsChart = { data: data, plot: u };
  window.addEventListener('resize', function () { u.setSize({ width: width(), height: 300 }); });
})();
