// Top-bar badges on every page: connection status, simulator, navdata source and update chip.
(function () {
  'use strict';
  function t(key, fallback) {
    var s = window.__i18n || {};
    return s[key] || fallback || key;
  }

  function setBadge(badge, color, text, pulse) {
    var dot = badge.querySelector('.dot');
    var label = badge.querySelector('.label');
    if (dot) {
      dot.style.background = color;
      dot.classList.toggle('pulse', !!pulse);
    }
    if (label) label.textContent = text;
  }

  function tint(badge, on) {
    badge.style.borderColor = on ? 'var(--warn)' : '';
    badge.style.background = on ? 'rgba(245, 158, 11, 0.15)' : '';
    badge.style.color = on ? 'var(--warn)' : '';
    badge.title = on ? t('status.staleHint', "Simulator data hasn't updated recently \u2014 sim may be paused or closed.") : '';
  }

  function init() {
    var status = document.getElementById('status-badge');
    if (!status) return;
    var sim = document.getElementById('sim-badge');
    var update = document.getElementById('update-badge');
    var navdata = document.getElementById('navdata-badge');
    var unsaved = document.getElementById('unsaved-badge');

    function updateStatus(d) {
      tint(status, false);
      if (!d || !d.connected) {
        setBadge(status, '#ef4444', t('status.disconnected', 'Disconnected'));
      } else if (d.parked_countdown > 0) {
        setBadge(status, '#fbbf24', t('status.flightEnds', 'Flight ends in') + ' ' + d.parked_countdown + 's');
      } else if (d.is_paused) {
        setBadge(status, '#f59e0b', t('status.paused', 'Paused'));
      } else if (d.flight_state === 1) {
        setBadge(status, '#22c55e', t('status.recording', 'Recording'), true);
        if (d.data_stale) tint(status, true);
      } else if (d.data_stale) {
        setBadge(status, '#f59e0b', t('status.connected', 'Connected'));
        tint(status, true);
      } else {
        setBadge(status, '#22c55e', t('status.connected', 'Connected'));
      }
      if (sim) {
        sim.textContent = (d && d.sim_name) || '';
        sim.hidden = !(d && d.sim_name);
      }
      if (navdata) updateNavdata(d);
      if (unsaved) updateUnsaved(d);
    }

    // A finished flight the logbook could not take (a full disk) is kept and retried; the pilot
    // sees that until it is stored.
    function updateUnsaved(d) {
      var n = (d && d.unsaved_flights) || 0;
      unsaved.hidden = n <= 0;
      if (n <= 0) return;
      unsaved.textContent = n === 1
        ? t('status.unsavedOne', '1 flight not saved yet, retrying')
        : t('status.unsavedMany', '{n} flights not saved yet, retrying').replace('{n}', String(n));
      unsaved.style.color = 'var(--danger)';
      unsaved.style.borderColor = 'var(--danger)';
    }

    function updateNavdata(d) {
      var n = (d && d.navdata) || {};
      var name = ((d && d.sim_name) || '').toUpperCase();
      var isMSFS = name.indexOf('MSFS') === 0;
      var isXP = name.indexOf('XP') === 0 || name.indexOf('X-PLANE') >= 0 || name.indexOf('XPLANE') >= 0;
      var msfsLabel = n.msfs_cache_len > 0
        ? t('header.navdataMsfsCached', 'MSFS navdata ({n} cached)').replace('{n}', String(n.msfs_cache_len))
        : t('header.navdataMsfs', 'MSFS navdata');
      var xpLabel = t('header.navdataXplane', 'X-Plane navdata');
      // Palette colours, so the text keeps its contrast in the light theme too.
      var text = '', color = 'var(--ok)';
      if (isMSFS && n.msfs_avail) text = msfsLabel;
      else if (isXP && n.xplane_avail) text = xpLabel;
      else if (n.msfs_avail) text = msfsLabel;
      else if (n.xplane_avail) text = xpLabel;
      else if (d && d.connected) { text = t('header.cloudFallback', 'Cloud fallback'); color = 'var(--warn)'; }
      navdata.textContent = text;
      navdata.style.color = color;
      navdata.style.borderColor = color;
      navdata.hidden = !text;
    }

    window.__updateHeaderStatus = updateStatus;

    if (window.__headerStatusSelfPoll !== false) {
      var poll = function () {
        fetch('/api/live', { cache: 'no-store' })
          .then(function (r) { return r.ok ? r.json() : null; })
          .then(function (d) { if (d) updateStatus(d); })
          .catch(function () {})
          .then(function () { setTimeout(poll, 2000); });
      };
      poll();
    }

    var checkUpdate = function () {
      fetch('/api/update/status', { cache: 'no-store' })
        .then(function (r) { return r.ok ? r.json() : null; })
        .then(function (d) { if (update) update.hidden = !(d && d.available === true); })
        .catch(function () {});
    };
    checkUpdate();
    setInterval(checkUpdate, 5 * 60 * 1000);
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', init);
  else init();
})();
