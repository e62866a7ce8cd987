// The logbook page: rows that open their flight (click or Enter), corrections in a dialog,
// deleting with an undo, the sums refreshed after either, the sums per aircraft type, month or
// year, and hours and dates in the form the pilot chose.
(function () {
  'use strict';
  var texts = window.__i18n || {};
  function t(key, english) { return texts[key] || english; }
  var root = document.documentElement;
  var lang = root.lang || 'en';

  // Hours and dates in the form the pilot chose (display.js, which has shown the page's already).
  var hoursText = window.vornaDisplay.hours;

  function post(url, body) {
    return fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  }

  // Sums -------------------------------------------------------------------------------------

  var groupsBox = document.getElementById('totals-by');
  var filterParams = groupsBox ? groupsBox.dataset.filter : '';

  function setHours(id, h) {
    var el = document.getElementById(id);
    if (!el) return;
    el.dataset.hours = String(h);
    el.textContent = hoursText(h);
  }
  function setText(id, v) {
    var el = document.getElementById(id);
    if (el) el.textContent = String(v);
  }

  function refreshTotals() {
    return fetch('/api/logbook/totals' + (filterParams ? '?' + filterParams : ''))
      .then(function (r) { return r.ok ? r.json() : null; })
      .then(function (j) {
        if (!j) return;
        var a = j.all, v = j.view;
        setText('total-flights', a.flights);
        setHours('real-hours', a.real_hours);
        setHours('sim-hours', a.sim_hours);
        setHours('night-hours', a.night_hours);
        setHours('xc-hours', a.cross_country_hours);
        setHours('pic-hours', a.pic_hours);
        setText('total-landings', a.full_stops + a.touch_and_gos);
        setText('day-landings', a.day_landings);
        setText('night-landings', a.night_landings);
        setText('tg-landings', a.touch_and_gos);
        setText('go-arounds', a.go_arounds);
        setText('view-flights', v.flights);
        setHours('view-real-hours', v.real_hours);
        setHours('view-sim-hours', v.sim_hours);
        setHours('view-night-hours', v.night_hours);
        setText('view-landings', v.full_stops + v.touch_and_gos);
        setText('matching-count', v.flights);
      })
      .catch(function () {});
  }

  var groupHeads = { type: 'logbook.aircraftType', month: 'logbook.month', year: 'logbook.year' };
  var groupEnglish = { type: 'Aircraft type', month: 'Month', year: 'Year' };

  function groupLabel(group, key) {
    if (!key) return '\u2014';
    if (group !== 'month') return key;
    var d = new Date(key + '-01T00:00:00Z');
    try { return new Intl.DateTimeFormat(lang, { year: 'numeric', month: 'long', timeZone: 'UTC' }).format(d); } catch (e) { return key; }
  }

  function loadGroups(group) {
    var body = document.querySelector('#groups-table tbody');
    var head = document.getElementById('group-key-head');
    if (!body) return;
    head.textContent = t(groupHeads[group], groupEnglish[group]);
    groupsBox.querySelectorAll('[data-group]').forEach(function (b) {
      b.setAttribute('aria-pressed', b.dataset.group === group ? 'true' : 'false');
    });
    fetch('/api/logbook/totals?group=' + group + (filterParams ? '&' + filterParams : ''))
      .then(function (r) { if (!r.ok) throw new Error(String(r.status)); return r.json(); })
      .then(function (j) {
        body.textContent = '';
        j.groups.forEach(function (g) {
          var tr = document.createElement('tr');
          var cells = [groupLabel(group, g.key), g.flights, hoursText(g.real_hours), hoursText(g.sim_hours),
            hoursText(g.night_hours), hoursText(g.cross_country_hours), g.full_stops + g.touch_and_gos];
          cells.forEach(function (c, i) {
            var td = document.createElement(i === 0 ? 'th' : 'td');
            if (i === 0) td.scope = 'row';
            else td.className = 'mono';
            td.textContent = String(c);
            tr.appendChild(td);
          });
          body.appendChild(tr);
        });
      })
      .catch(function () {
        body.textContent = '';
        var tr = document.createElement('tr');
        var td = document.createElement('td');
        td.colSpan = 7;
        td.textContent = t('logbook.editError.network', 'Connection error');
        tr.appendChild(td);
        body.appendChild(tr);
      });
  }

  if (groupsBox) {
    var current = 'type';
    groupsBox.addEventListener('toggle', function () { if (groupsBox.open) loadGroups(current); });
    groupsBox.addEventListener('click', function (ev) {
      var b = ev.target.closest('[data-group]');
      if (!b) return;
      current = b.dataset.group;
      loadGroups(current);
    });
  }

  // Rows -------------------------------------------------------------------------------------

  var table = document.getElementById('flights');
  if (!table) return;

  function openFlight(row) {
    window.location.href = '/flight?id=' + encodeURIComponent(row.dataset.id);
  }

  // Deleting: the flight is set aside at once and can be taken back while the page is open.
  var toast = document.getElementById('toast');
  var deletedRows = [];

  function showToast(text, undoable) {
    toast.querySelector('.toast-text').textContent = text;
    document.getElementById('undo-btn').hidden = !undoable;
    toast.hidden = false;
  }

  function deleteRow(row) {
    if (!window.confirm(t('logbook.deleteConfirm', 'Delete this flight?'))) return;
    post('/api/flights/delete', { id: row.dataset.id })
      .then(function (r) {
        if (!r.ok) { showToast(t('logbook.editError.failed', 'The logbook could not be written.'), false); return; }
        row.hidden = true;
        deletedRows.push(row);
        showToast(t('logbook.deleted', 'Flight deleted.'), true);
        refreshTotals();
      })
      .catch(function () { showToast(t('logbook.editError.network', 'Connection error'), false); });
  }

  document.getElementById('undo-btn').addEventListener('click', function () {
    var row = deletedRows.pop();
    if (!row) return;
    post('/api/flights/restore', { id: row.dataset.id })
      .then(function (r) {
        if (!r.ok) { deletedRows.push(row); showToast(t('logbook.editError.failed', 'The logbook could not be written.'), true); return; }
        row.hidden = false;
        if (deletedRows.length) showToast(t('logbook.deleted', 'Flight deleted.'), true);
        else toast.hidden = true;
        refreshTotals();
        row.focus();
      })
      .catch(function () { deletedRows.push(row); showToast(t('logbook.editError.network', 'Connection error'), true); });
  });

  // Corrections ------------------------------------------------------------------------------

  var dialog = document.getElementById('edit-dialog');
  var form = document.getElementById('edit-form');
  var errorLine = document.getElementById('edit-error');
  var editing = null;

  function editError(code, english) {
    return t('logbook.editError.' + code, english || t('logbook.editError.failed', 'The logbook could not be written.'));
  }

  function openEditor(row) {
    editing = row;
    var values = JSON.parse(row.dataset.edit || '{}');
    Array.prototype.forEach.call(form.elements, function (el) {
      if (el.name && Object.prototype.hasOwnProperty.call(values, el.name)) el.value = values[el.name];
      el.removeAttribute('aria-invalid');
    });
    errorLine.textContent = '';
    dialog.showModal();
    form.elements.departure_icao.focus();
  }

  form.addEventListener('submit', function (ev) {
    ev.preventDefault();
    if (!editing) return;
    var body = { id: editing.dataset.id };
    Array.prototype.forEach.call(form.elements, function (el) {
      if (el.name) { body[el.name] = el.value; el.removeAttribute('aria-invalid'); }
    });
    errorLine.textContent = '';
    post('/api/flights/update', body)
      .then(function (r) {
        if (r.ok) { dialog.close(); window.location.reload(); return null; }
        return r.json().then(function (j) {
          errorLine.textContent = editError(j.code, j.error);
          var field = j.field && form.elements[j.field];
          if (field) { field.setAttribute('aria-invalid', 'true'); field.focus(); }
        });
      })
      .catch(function () { errorLine.textContent = t('logbook.editError.network', 'Connection error'); });
  });
  document.getElementById('edit-cancel').addEventListener('click', function () { dialog.close(); });
  dialog.addEventListener('close', function () { if (editing) editing.focus(); editing = null; });

  table.addEventListener('click', function (ev) {
    var row = ev.target.closest('tbody tr');
    if (!row) return;
    if (ev.target.closest('.delete-btn')) return deleteRow(row);
    if (ev.target.closest('.edit-btn')) return openEditor(row);
    if (ev.target.closest('button, a, input')) return;
    openFlight(row);
  });
  table.addEventListener('keydown', function (ev) {
    if (ev.key !== 'Enter') return;
    var row = ev.target.closest('tbody tr');
    if (row && ev.target === row) openFlight(row);
  });
})();
