// How every page shows hours, dates, times of day, altitudes and speeds: in the form the pilot
// chose in the settings, which the page carries on <html data-hours-format, data-time-display,
// data-alt-unit, data-speed-unit>. The server writes the stored values (hours, feet, knots, UTC);
// this script rewrites them where the pilot chose otherwise.
//   .hours[data-hours]        hours (a dash stays a dash)
//   time[datetime]            a date; data-date-style="long" for the month written out
//   time.clock[datetime]      a time of day, marked UTC or in the browser's time zone
//   [data-clock-title]        a tooltip: data-title, a dash and the time of day of that instant
//   [data-ft] / [data-kt]     an altitude or a speed, its unit in the [data-unit] element inside
//                             the same [data-measure] box
(function () {
  'use strict';
  var root = document.documentElement;
  var lang = root.lang || 'en';

  function localTime() { return root.dataset.timeDisplay === 'local'; }

  function hours(h) {
    if (root.dataset.hoursFormat === 'hhmm') {
      var minutes = Math.round(h * 60);
      var mm = minutes % 60;
      return Math.floor(minutes / 60) + ':' + (mm < 10 ? '0' : '') + mm;
    }
    return h.toFixed(1);
  }

  function formatter(options) {
    var o = Object.assign({}, options);
    if (!localTime()) o.timeZone = 'UTC';
    try { return new Intl.DateTimeFormat(lang, o); } catch (e) { return null; }
  }

  function date(d, style) {
    var f = formatter(style === 'long' ? { year: 'numeric', month: 'long', day: 'numeric' }
      : { year: 'numeric', month: 'short', day: '2-digit' });
    return f ? f.format(d) : d.toISOString().slice(0, 10);
  }

  function clock(d) {
    var f = formatter({ hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
    var text = f ? f.format(d) : d.toISOString().slice(11, 16);
    return localTime() ? text : text + ' UTC';
  }

  // Rounded as the server rounds: to whole units.
  function altitude(ft) {
    return root.dataset.altUnit === 'm' ? { value: Math.round(ft * 0.3048), unit: 'm' } : { value: Math.round(ft), unit: 'ft' };
  }
  function speed(kt) {
    return root.dataset.speedUnit === 'kmh' ? { value: Math.round(kt * 1.852), unit: 'km/h' } : { value: Math.round(kt), unit: 'kts' };
  }

  function each(scope, selector, fn) {
    Array.prototype.forEach.call(scope.querySelectorAll(selector), fn);
  }

  function showHours(scope) {
    each(scope, '.hours[data-hours]', function (el) {
      if (el.textContent.trim() === '\u2014') return;
      el.textContent = hours(parseFloat(el.dataset.hours));
    });
  }

  function showDates(scope) {
    each(scope, 'time[datetime]:not(.clock)', function (el) {
      var d = new Date(el.getAttribute('datetime'));
      if (!isNaN(d)) el.textContent = date(d, el.dataset.dateStyle);
    });
    each(scope, 'time.clock[datetime]', function (el) {
      var d = new Date(el.getAttribute('datetime'));
      if (!isNaN(d)) el.textContent = clock(d);
    });
    each(scope, '[data-clock-title]', function (el) {
      var d = new Date(el.dataset.clockTitle);
      if (!isNaN(d)) el.title = el.dataset.title + ' \u2014 ' + clock(d);
    });
  }

  function showMeasures(scope) {
    each(scope, '[data-measure]', function (box) {
      var value = box.querySelector('[data-ft], [data-kt]');
      if (!value) return;
      var m = value.hasAttribute('data-ft') ? altitude(parseFloat(value.dataset.ft)) : speed(parseFloat(value.dataset.kt));
      if (isNaN(m.value)) return;
      value.textContent = String(m.value);
      var unit = box.querySelector('[data-unit]');
      if (unit) unit.textContent = unit.dataset.unit.replace('{unit}', m.unit);
    });
  }

  function apply(scope) {
    showHours(scope);
    showDates(scope);
    showMeasures(scope);
  }

  window.vornaDisplay = { hours: hours, date: date, clock: clock, altitude: altitude, speed: speed, apply: apply };
  apply(document);
})();
