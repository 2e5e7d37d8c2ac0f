  /* ------------------------------------------------------------------ */
  /* Extras: support row, thanks and terms, fireworks, title egg, credit */
  /* ------------------------------------------------------------------ */

  var CONTRIBUTE_SUPPORTER_KEY = 'quillbox_contribute_supporter';
  var CONTRIBUTE_UNTIL_KEY = 'quillbox_contribute_dismissed_until';
  var CONTRIBUTE_LEGACY_KEY = 'quillbox_contribute_dismissed';
  var CREDIT_DISMISSED_KEY = 'quillbox_credit_dismissed';
  var CONTRIBUTE_SNOOZE_MS = 7 * 24 * 60 * 60 * 1000;
  var TITLE_EGG_WINDOW_MS = 4000;
  var TITLE_EGG_HIDE_AT = 7;
  var TITLE_EGG_RESET_AT = 10;
  var CREDIT_AUTOHIDE_MS = 10000;
  var CREDIT_PEEK_ZONE_PX = 20;
  var CREDIT_HIDE_DELAY_MS = 450;
  var FIREWORKS_MS = 3200;
  var FIREWORKS_COLORS = ['#006bbd', '#f2504e', '#facc15', '#1a9f4a', '#a78bfa', '#fb923c', '#38bdf8'];

  var titleEggClicks = 0;
  var titleEggTimer = null;
  var fireworksFrame = null;
  var creditStarted = false;

  /* ---- Support row ---- */

  function snoozeUntilNextWeek() {
    storageSet(CONTRIBUTE_UNTIL_KEY, String(Date.now() + CONTRIBUTE_SNOOZE_MS));
    storageRemove(CONTRIBUTE_LEGACY_KEY);
  }

  /* An older permanent dismissal becomes a snooze; an expired snooze is forgotten. */
  function contributeDismissed() {
    if (storageGet(CONTRIBUTE_SUPPORTER_KEY) === '1') { return true; }
    if (storageGet(CONTRIBUTE_LEGACY_KEY) === '1') { snoozeUntilNextWeek(); }
    var until = Number(storageGet(CONTRIBUTE_UNTIL_KEY));
    if (!until || !isFinite(until)) { return false; }
    if (until > Date.now()) { return true; }
    storageRemove(CONTRIBUTE_UNTIL_KEY);
    return false;
  }

  function syncContributeVisibility() {
    var row = $('dbx-cta-row');
    if (!row) { return; }
    var dismissed = contributeDismissed();
    row.hidden = dismissed;
    if (!dismissed) { resetContributeBanners(); }
  }

  function dismissContribute() {
    snoozeUntilNextWeek();
    var row = $('dbx-cta-row');
    if (row) { row.hidden = true; }
  }

  function hideContributePermanently() {
    storageSet(CONTRIBUTE_SUPPORTER_KEY, '1');
    storageRemove(CONTRIBUTE_UNTIL_KEY);
    storageRemove(CONTRIBUTE_LEGACY_KEY);
    var row = $('dbx-cta-row');
    if (row) { row.hidden = true; }
  }

  function setDismissLabel(button, text) {
    button.setAttribute('aria-label', text);
    button.title = text;
  }

  /* Puts the dismiss joke back: the button in its corner, bubble and note hidden. */
  function resetContributeBanners() {
    var button = $('dbx-contribute-dismiss');
    if (button) {
      button.classList.remove('is-dodged');
      setDismissLabel(button, txt('dismiss', 'Dismiss'));
    }
    var joke = $('dbx-contribute-dismiss-joke');
    if (joke) { joke.hidden = true; }
    var note = $('dbx-contribute-donor-note');
    if (note) { note.hidden = true; }
  }

  function dodgeContributeDismiss() {
    var button = $('dbx-contribute-dismiss');
    if (!button || button.classList.contains('is-dodged')) { return; }
    button.classList.add('is-dodged');
    setDismissLabel(button, txt('dismissForReal', 'Dismiss for real'));
    var joke = $('dbx-contribute-dismiss-joke');
    if (joke) { joke.hidden = false; }
    var note = $('dbx-contribute-donor-note');
    if (note) { note.hidden = false; }
  }

  function onContributeDismissClick(event) {
    var button = event.currentTarget;
    if (button.classList.contains('is-dodged')) { dismissContribute(); } else { dodgeContributeDismiss(); }
  }

  /* ---- Thanks and terms ---- */

  var extrasDialogs = {};

  function openModalFocusing(modal, focusId, close) {
    if (!modal) { return; }
    modal.hidden = false;
    if (extrasDialogs[modal.id]) { extrasDialogs[modal.id].release(); }
    extrasDialogs[modal.id] = keepDialog(modal, { focus: $(focusId), onEscape: close });
  }

  function closeModal(modal) {
    if (!modal) { return; }
    modal.hidden = true;
    if (extrasDialogs[modal.id]) { extrasDialogs[modal.id].release(); }
    delete extrasDialogs[modal.id];
  }

  function openThanksModal() { openModalFocusing($('dbx-thanks-modal'), 'dbx-thanks-close', closeThanksModal); }

  function closeThanksModal() { closeModal($('dbx-thanks-modal')); }

  function openTermsModal() { openModalFocusing($('dbx-terms-modal'), 'dbx-terms-close', closeTermsModal); }

  function closeTermsModal() { closeModal($('dbx-terms-modal')); }

  function bindModalCloser(modal, marker, close) {
    if (!modal) { return; }
    modal.addEventListener('click', function (event) {
      if (event.target.closest('[' + marker + ']')) { close(); }
    });
  }

  /* ---- Fireworks ---- */

  function prefersReducedMotion() {
    return !!(root.matchMedia && root.matchMedia('(prefers-reduced-motion: reduce)').matches);
  }

  function randomColor() {
    return FIREWORKS_COLORS[Math.floor(Math.random() * FIREWORKS_COLORS.length)];
  }

  function newRocket(width, height) {
    return {
      x: width * (0.15 + Math.random() * 0.7), y: height + 10,
      vx: (Math.random() - 0.5) * 1.4, vy: -(7.5 + Math.random() * 3.5),
      burstY: height * (0.18 + Math.random() * 0.35), color: randomColor()
    };
  }

  function burst(rocket, particles) {
    var count = 36 + Math.floor(Math.random() * 18);
    for (var i = 0; i < count; i++) {
      var angle = 2 * Math.PI * i / count + Math.random() * 0.2;
      var speed = 2.2 + Math.random() * 4.5;
      particles.push({
        x: rocket.x, y: rocket.y, vx: Math.cos(angle) * speed, vy: Math.sin(angle) * speed, life: 1,
        decay: 0.012 + Math.random() * 0.018, radius: 1.5 + Math.random() * 2.2, color: rocket.color
      });
    }
  }

  function drawDot(context, x, y, radius, color, alpha) {
    context.globalAlpha = alpha;
    context.fillStyle = color;
    context.beginPath();
    context.arc(x, y, radius, 0, 2 * Math.PI);
    context.fill();
  }

  function stepRockets(context, rockets, particles) {
    for (var i = rockets.length - 1; i >= 0; i--) {
      var rocket = rockets[i];
      rocket.x += rocket.vx;
      rocket.y += rocket.vy;
      rocket.vy += 0.05;
      drawDot(context, rocket.x, rocket.y, 2.5, rocket.color, 1);
      if (rocket.y <= rocket.burstY || rocket.vy >= 0) {
        burst(rocket, particles);
        rockets.splice(i, 1);
      }
    }
  }

  function stepParticles(context, particles) {
    for (var i = particles.length - 1; i >= 0; i--) {
      var particle = particles[i];
      particle.vy += 0.06;
      particle.vx *= 0.99;
      particle.x += particle.vx;
      particle.y += particle.vy;
      particle.life -= particle.decay;
      if (particle.life <= 0) { particles.splice(i, 1); continue; }
      drawDot(context, particle.x, particle.y, particle.radius, particle.color, particle.life);
    }
  }

  function launchFireworks() {
    var canvas = $('dbx-fireworks');
    var context = canvas && typeof canvas.getContext === 'function' ? canvas.getContext('2d') : null;
    if (!context) { return; }
    if (fireworksFrame !== null) { root.cancelAnimationFrame(fireworksFrame); fireworksFrame = null; }
    var width = root.innerWidth;
    var height = root.innerHeight;
    var ratio = root.devicePixelRatio || 1;
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    canvas.style.width = width + 'px';
    canvas.style.height = height + 'px';
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    canvas.hidden = false;
    var started = Date.now();
    var lastLaunch = started;
    var rockets = [newRocket(width, height), newRocket(width, height)];
    var particles = [];
    var frame = function () {
      var elapsed = Date.now() - started;
      context.clearRect(0, 0, width, height);
      if (elapsed < FIREWORKS_MS - 800 && Date.now() - lastLaunch > 380) {
        rockets.push(newRocket(width, height));
        lastLaunch = Date.now();
      }
      stepRockets(context, rockets, particles);
      stepParticles(context, particles);
      context.globalAlpha = 1;
      if (elapsed < FIREWORKS_MS || rockets.length || particles.length) {
        fireworksFrame = root.requestAnimationFrame(frame);
        return;
      }
      fireworksFrame = null;
      context.clearRect(0, 0, width, height);
      canvas.hidden = true;
    };
    fireworksFrame = root.requestAnimationFrame(frame);
  }

  /* ---- Title easter egg ---- */

  function celebrate() {
    if (!prefersReducedMotion()) { launchFireworks(); }
    openThanksModal();
  }

  function resetTitleEgg() {
    titleEggClicks = 0;
    clearTimeout(titleEggTimer);
    titleEggTimer = null;
  }

  function onTitleEggClick() {
    titleEggClicks++;
    clearTimeout(titleEggTimer);
    titleEggTimer = setTimeout(resetTitleEgg, TITLE_EGG_WINDOW_MS);
    if (titleEggClicks >= TITLE_EGG_RESET_AT) {
      resetTitleEgg();
      storageRemove(CONTRIBUTE_SUPPORTER_KEY);
      storageRemove(CONTRIBUTE_UNTIL_KEY);
      storageRemove(CONTRIBUTE_LEGACY_KEY);
      syncContributeVisibility();
      closeThanksModal();
      toast(txt('contributeBannersRestored', 'Support banners restored. Click 🤪 seven times again to hide them.'), 'success');
      return;
    }
    if (titleEggClicks !== TITLE_EGG_HIDE_AT) { return; }
    if (storageGet(CONTRIBUTE_SUPPORTER_KEY) !== '1') {
      hideContributePermanently();
      celebrate();
      resetTitleEgg();
    } else {
      celebrate();
    }
  }

  /* ---- Outbound links ---- */

  function pageLanguage() {
    var i18n = root.quillboxI18n;
    var resolved = i18n && typeof i18n.getResolved === 'function' ? i18n.getResolved() : '';
    return !resolved || resolved === 'en' || resolved === 'auto' ? 'en_US' : resolved;
  }

  /* Adds `lang`; an address the URL parser refuses gets the parameter appended as text. */
  function withLang(address, lang) {
    try {
      var url = new URL(address, vars.siteUrl || undefined);
      url.searchParams.set('lang', lang);
      return url.href;
    } catch (e) {
      return address + (address.indexOf('?') === -1 ? '?' : '&') + 'lang=' + encodeURIComponent(lang);
    }
  }

  function socialLinks(shareUrl, shareText) {
    var enc = encodeURIComponent;
    return {
      'dbx-share-x': 'https://x.com/intent/tweet?text=' + enc(shareText) + '&url=' + enc(shareUrl),
      'dbx-share-wa': 'https://wa.me/?text=' + enc(shareText + ' ' + shareUrl),
      'dbx-share-fb': 'https://www.facebook.com/sharer/sharer.php?u=' + enc(shareUrl),
      'dbx-share-li': 'https://www.linkedin.com/feed/?shareActive=true&mini=true&text=' + enc(shareText + '\n\n' + shareUrl)
    };
  }

  function shareAddress() {
    return withLang(String(vars.shareUrl || ''), pageLanguage());
  }

  /* Our own paragraphs of the support row and the terms come from the bag, so the packs carry them. */
  function syncExtrasTexts() {
    root.document.querySelectorAll('[data-dbx-bag]').forEach(function (node) {
      var key = node.getAttribute('data-dbx-bag');
      node.textContent = txt(key, node.textContent);
    });
    var where = $('dbx-share-where');
    if (where) {
      var host = '';
      try { host = new URL(String(vars.siteUrl || '')).host; } catch (e) { host = String(vars.siteUrl || ''); }
      where.textContent = fillNumbered(txt('shareWhere', 'Free to download at %1$s'), [host]);
    }
  }

  function syncShareLinks() {
    syncExtrasTexts();
    var lang = pageLanguage();
    var donate = withLang(String(vars.donateUrl || ''), lang);
    root.document.querySelectorAll('[data-dbx-donate-link]').forEach(function (link) { link.href = donate; });
    var ticket = $('dbx-credit-ticket');
    if (ticket) { ticket.href = withLang(String(vars.ticketUrl || ''), lang); }
    var site = $('dbx-credit-site');
    if (site && vars.siteUrl) { site.href = String(vars.siteUrl); }
    var share = shareAddress();
    var copy = $('dbx-share-copy');
    if (copy) { copy.title = share; }
    var links = socialLinks(share, txt('shareText', 'Check out Quillbox 🤪 — explore & manage your DB like a quill (in a good way).'));
    Object.keys(links).forEach(function (id) {
      var link = $(id);
      if (link) { link.href = links[id]; }
    });
  }

  function copyShareLink() {
    copyTextToClipboard(shareAddress()).then(function () {
      toast(txt('linkCopied', 'Link copied — share Quillbox!'), 'success');
    }, function () {
      toast(txt('error', 'Something went wrong.'), 'error');
    });
  }

  /* ---- Credit strip ---- */

  /* True when the pointer sits on the horizontal scroll bar of some element under it. */
  function overHorizontalScrollbar(event) {
    for (var node = event.target; node && node.nodeType === 1; node = node.parentElement) {
      var overflow = root.getComputedStyle(node).overflowX;
      var scrolls = (overflow === 'auto' || overflow === 'scroll' || overflow === 'overlay') && node.scrollWidth > node.clientWidth + 2;
      if (!scrolls) { continue; }
      var bottom = node.getBoundingClientRect().bottom;
      if (event.clientY >= bottom - 18 && event.clientY <= bottom + 2) { return true; }
    }
    return false;
  }

  function initCreditAutohide() {
    var credit = $('dbx-credit');
    if (!credit || creditStarted) { return; }
    creditStarted = true;
    if (storageGet(CREDIT_DISMISSED_KEY) === '1') {
      credit.classList.add('is-dismissed');
      credit.hidden = true;
      return;
    }
    var close = $('dbx-credit-close');
    if (close) {
      close.addEventListener('click', function () {
        storageSet(CREDIT_DISMISSED_KEY, '1');
        credit.classList.add('is-dismissed');
        credit.hidden = true;
      });
    }
    var hideTimer = null;
    var peek = function () {
      clearTimeout(hideTimer);
      hideTimer = null;
      credit.classList.add('is-peek');
    };
    var tuckLater = function () {
      if (hideTimer !== null || !credit.classList.contains('is-peek')) { return; }
      hideTimer = setTimeout(function () { hideTimer = null; credit.classList.remove('is-peek'); }, CREDIT_HIDE_DELAY_MS);
    };
    setTimeout(function () {
      if (credit.hidden) { return; }
      credit.classList.add('is-autohide');
      root.document.body.classList.add('dbx-credit-autohide');
      root.document.addEventListener('mousemove', function (event) {
        if (credit.hidden) { return; }
        var nearBottom = event.clientY >= root.innerHeight - CREDIT_PEEK_ZONE_PX;
        if (credit.contains(event.target) || (nearBottom && !overHorizontalScrollbar(event))) { peek(); } else { tuckLater(); }
      });
      credit.addEventListener('mouseenter', peek);
      credit.addEventListener('mouseleave', tuckLater);
    }, CREDIT_AUTOHIDE_MS);
  }

  /* ---- Wiring ---- */

  function bindExtras() {
    var dismiss = $('dbx-contribute-dismiss');
    if (dismiss) {
      ['mouseenter', 'focus', 'touchstart'].forEach(function (name) {
        dismiss.addEventListener(name, dodgeContributeDismiss, name === 'touchstart' ? { passive: true } : false);
      });
      dismiss.addEventListener('click', onContributeDismissClick);
    }
    var copy = $('dbx-share-copy');
    if (copy) { copy.addEventListener('click', copyShareLink); }
    var egg = $('dbx-title-egg');
    if (egg) {
      egg.addEventListener('click', onTitleEggClick);
      egg.addEventListener('keydown', function (event) {
        if (event.key === 'Enter' || event.key === ' ') { event.preventDefault(); onTitleEggClick(); }
      });
    }
    var terms = $('dbx-terms-open');
    if (terms) { terms.addEventListener('click', openTermsModal); }
    bindModalCloser($('dbx-thanks-modal'), 'data-dbx-thanks-close', closeThanksModal);
    bindModalCloser($('dbx-terms-modal'), 'data-dbx-terms-close', closeTermsModal);
    root.document.addEventListener('quillbox-locale', syncExtrasTexts);
  }
