// First-run card: three steps explaining the product, shown until the user skips or finishes it.
(function () {
  'use strict';
  var KEY = 'vorna_onboarding_seen';
  function seen() {
    try { return window.localStorage.getItem(KEY) !== null; } catch (e) { return true; }
  }
  function t(key) {
    var s = window.__i18n || {};
    return s[key] || key;
  }
  var steps = [
    { icon: '\u2708', color: '#38bdf8', title: 'onboarding.welcome.title', desc: 'onboarding.welcome.desc' },
    { icon: '\u2714', color: '#22c55e', title: 'onboarding.howItWorks.title', desc: 'onboarding.howItWorks.desc' },
    { icon: '\u2601', color: '#a78bfa', title: 'onboarding.sync.title', desc: 'onboarding.sync.desc' }
  ];

  function show() {
    var index = 0;
    var overlay = document.createElement('div');
    overlay.className = 'onboarding';
    overlay.setAttribute('role', 'dialog');
    overlay.setAttribute('aria-modal', 'true');
    overlay.innerHTML =
      '<div class="box"><div class="step-text"><div class="icon"></div><h2></h2><p class="small"></p></div>' +
      '<div class="dots"></div><div class="actions"><button class="skip"></button><button class="next"></button></div></div>';
    var text = overlay.querySelector('.step-text');
    var dots = overlay.querySelector('.dots');
    steps.forEach(function () { dots.appendChild(document.createElement('span')); });
    var next = overlay.querySelector('.next');
    var skip = overlay.querySelector('.skip');
    skip.textContent = t('onboarding.skip');

    function render() {
      var s = steps[index];
      var icon = text.querySelector('.icon');
      icon.textContent = s.icon;
      icon.style.color = s.color;
      text.querySelector('h2').textContent = t(s.title);
      text.querySelector('p').textContent = t(s.desc);
      Array.prototype.forEach.call(dots.children, function (d, i) { d.classList.toggle('on', i === index); });
      next.textContent = index === steps.length - 1 ? t('onboarding.letsfly') : t('onboarding.next');
    }
    function close() {
      try { window.localStorage.setItem(KEY, 'true'); } catch (e) {}
      overlay.style.opacity = '0';
      setTimeout(function () { overlay.remove(); }, 200);
    }
    // Clicks while the text fades are ignored, so a quick double click cannot run past the last step.
    var fading = false;
    next.addEventListener('click', function () {
      if (fading) return;
      if (index === steps.length - 1) return close();
      fading = true;
      text.style.opacity = '0';
      setTimeout(function () { index++; render(); text.style.opacity = '1'; fading = false; }, 120);
    });
    skip.addEventListener('click', close);
    render();
    document.body.appendChild(overlay);
    overlay.setAttribute('aria-label', t(steps[0].title));
    next.focus();
  }

  function init() { if (!seen()) show(); }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', init);
  else init();
})();
