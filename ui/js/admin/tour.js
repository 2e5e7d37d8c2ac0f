  /* ------------------------------------------------------------------ */
  /* Guided tour                                                         */
  /* ------------------------------------------------------------------ */

  var TOUR_START_DELAY_MS = 400;
  var TOUR_HOLE_PADDING = 6;
  var TOUR_REMEASURE_MS = 80;

  var tourState = { active: false, index: 0, spotlightEl: null };

  /* Body markup is built from escaped bag texts only; the mode names of the Ask step stay English. */
  function tourPara(html, className) {
    return '<p' + (className ? ' class="' + className + '"' : '') + '>' + html + '</p>';
  }

  function tourModeRow(emoji, name, description, note) {
    return '<li class="dbx-tour__mode"><span class="dbx-tour__mode-icon" aria-hidden="true">' + emoji + '</span>' +
      '<span class="dbx-tour__mode-text"><strong class="notranslate" translate="no">' + escapeHtml(name) + '</strong> ' +
      escapeHtml(description) + (note ? ' <span class="dbx-tour__note">[' + escapeHtml(note) + ']</span>' : '') + '</span></li>';
  }

  function tourHappyItem(emoji, text) {
    return '<li><span class="dbx-tour__happy-icon" aria-hidden="true">' + emoji + '</span> ' + text + '</li>';
  }

  function tourSteps() {
    var connectSegments = [
      txt('tourDesktopConnectMysql', 'MySQL'), txt('tourDesktopConnectPostgres', 'Postgres'),
      txt('tourDesktopConnectSqlite', 'SQLite'), txt('tourDesktopConnectSqlfile', 'SQL file')
    ];
    return [
      {
        id: 'welcome', target: null, title: txt('tourWelcomeTitle', 'Welcome to Quillbox'), onEnter: null,
        nextLabel: txt('tourWelcomeCta', 'Let’s go'),
        bodyHtml: tourPara(escapeHtml(txt('tourDesktopWelcomeLead', 'Thanks for downloading Quillbox.')) +
            '<span class="dbx-tour__ready"> 🙏</span>') +
          tourPara(escapeHtml(txt('tourDesktopWelcomeBody', 'This quick tour shows how to connect a local database, how Ask works (quill, pro, AI), and Read-only vs Edit-Mode. Takes about 30 seconds.')))
      },
      {
        id: 'connect', target: 'connect', title: txt('tourDesktopConnectTitle', 'Connect a database'), onEnter: null,
        bodyHtml: tourPara(escapeHtml(txt('tourDesktopConnectLead', 'Start here — pick an engine and open your data:'))) +
          '<div class="dbx-tour__path" role="img" aria-label="' + escapeHtml(connectSegments.slice(0, 3).join(', ') + ', or ' + connectSegments[3]) + '">' +
          connectSegments.map(function (segment) { return '<span>' + escapeHtml(segment) + '</span>'; }).join('<span aria-hidden="true">·</span>') +
          '</div>' +
          tourPara(escapeHtml(txt('tourDesktopConnectTail', 'Use Connect anytime to switch. Open a live DB, a SQLite file, or import a .sql / .zip dump.')))
      },
      {
        id: 'ask', target: 'ask', title: txt('tourAskTitle', 'How to use Ask'), onEnter: hideAskPopover,
        bodyHtml: tourPara(escapeHtml(txt('tourAskLead', 'Three ways to get answers — pick what fits you today.'))) +
          '<ul class="dbx-tour__modes">' +
          tourModeRow('🤪', 'quill mode', txt('tourAskQuillDesc', 'Ask in plain language. We build the SQL — and teach you as we go.')) +
          tourModeRow('🧑‍🎓', txt('tourAskProName', 'pro mode'), txt('tourAskProDesc', 'Write the SQL yourself when you already know the question.')) +
          tourModeRow('🤖', txt('tourAskAiName', 'AI mode'), txt('tourAskAiDesc', 'Chat with your tables. AI proposes safe, read-only queries.'),
            txt('tourDesktopAskAiNote', 'requires API key in settings')) +
          '</ul>'
      },
      {
        id: 'mode', target: 'mode', title: txt('tourModeTitle', 'Read-only vs Edit-Mode'), onEnter: hideAskPopover,
        bodyHtml: tourPara(escapeHtml(pageText('Default is')) +
          ' <span class="dbx-badge dbx-badge--success">' + escapeHtml(txt('tourModeReadonly', 'Read-only')) + '</span> ' +
          escapeHtml(pageText('— safe SELECT, SHOW, and friends. Click the mode badge and type')) +
          ' <span class="dbx-badge dbx-badge--danger">' + escapeHtml(txt('tourModeEdit', 'Edit-Mode')) + '</span> ' +
          escapeHtml(pageText('only when you truly need to change data in your DB.')))
      },
      {
        id: 'happy', target: null, title: pageText('How to be happy in life'), onEnter: hideAskPopover,
        nextLabel: txt('tourDesktopHappyCta', 'Start exploring'),
        nextHint: txt('tourHappyCta', 'Conquer the world.'),
        bodyHtml: '<p class="dbx-tour__emoji" aria-hidden="true">🤪✨</p>' +
          tourPara(escapeHtml(pageText('The meaning of life, database edition:'))) +
          '<ul class="dbx-tour__happy">' +
          tourHappyItem('💾', escapeHtml(pageText('Keep backups.'))) +
          tourHappyItem('🎯', escapeHtml(pageText('Use WHERE before DELETE.'))) +
          tourHappyItem('🔢', escapeHtml(pageText('Do not trust a JOIN until you check the row count.'))) +
          tourHappyItem('☕', escapeHtml(txt('tourDesktopHappy4', 'Take breaks, drink water, and remember: not every problem needs another GUI.'))) +
          tourHappyItem('❤️', escapeHtml(pageText('Be nice to other creatures:')) + ' 🦕 👱‍♀️ 🐶😸👽🤖') +
          '</ul>' +
          tourPara(escapeHtml(pageText('You’re ready.')))
      }
    ];
  }

  function tourEls() {
    return {
      root: $('dbx-tour'), backdrop: $('dbx-tour-backdrop'), hole: $('dbx-tour-hole'), card: $('dbx-tour-card'),
      step: $('dbx-tour-step'), title: $('dbx-tour-title'), body: $('dbx-tour-body'), dots: $('dbx-tour-dots'),
      skip: $('dbx-tour-skip'), back: $('dbx-tour-back'), next: $('dbx-tour-next')
    };
  }

  function tourTargetElement(key) {
    if (key === 'connect') { return $('dbx-header-connection'); }
    if (key === 'ask' || key === 'mode') { return root.document.querySelector('[data-dbx-tour-target="' + key + '"]'); }
    return null;
  }

  /* `opts.force` (the Settings dialog's replay) behaves like a first start. */
  function startTour(opts) {
    var tour = tourEls();
    if (!tour.root || !tour.card) { return; }
    void opts;
    tourState.active = true;
    tourState.index = 0;
    tour.root.hidden = false;
    tour.root.classList.add('is-open');
    renderTourStep();
    tourDialog.release();
    tourDialog = keepDialog(tour.card, { focus: tour.next, onEscape: function () { endTour('skip'); } });
  }

  var tourDialog = NO_DIALOG;

  function renderTourStep() {
    var tour = tourEls();
    if (!tour.root) { return; }
    var steps = tourSteps();
    var step = steps[tourState.index];
    if (tour.step) {
      tour.step.textContent = fillNumbered(txt('tourStepOf', 'Step %1$s of %2$s'), [tourState.index + 1, steps.length]);
    }
    if (tour.title) { tour.title.textContent = step.title; }
    if (tour.body) {
      tour.body.innerHTML = step.bodyHtml + (step.nextHint ? '<p class="dbx-tour__go">' + escapeHtml(step.nextHint) + '</p>' : '');
    }
    if (tour.back) { tour.back.hidden = tourState.index === 0; }
    if (tour.skip) { tour.skip.hidden = tourState.index === steps.length - 1; }
    if (tour.next) { tour.next.textContent = step.nextLabel || txt('tourNext', 'Next'); }
    if (tour.dots) {
      tour.dots.innerHTML = steps.map(function (unused, index) {
        return '<span class="dbx-tour__dot' + (index === tourState.index ? ' is-active' : '') + '"></span>';
      }).join('');
    }
    if (typeof step.onEnter === 'function') { step.onEnter(); }
    setTourSpotlight(step.target);
    if (tour.backdrop) { tour.backdrop.style.opacity = '1'; }
    if (tour.card) { tour.card.classList.add('is-centered'); }
    positionTourCard();
  }

  function clearTourSpotlight() {
    var tour = tourEls();
    root.document.querySelectorAll('.dbx-tour-spotlight').forEach(function (node) { node.classList.remove('dbx-tour-spotlight'); });
    tourState.spotlightEl = null;
    if (tour.hole) { tour.hole.hidden = true; tour.hole.classList.remove('is-pill'); }
    if (tour.backdrop) { tour.backdrop.classList.remove('is-cutout'); }
  }

  function setTourSpotlight(key) {
    clearTourSpotlight();
    var target = key ? tourTargetElement(key) : null;
    if (!target) { return; }
    var tour = tourEls();
    tourState.spotlightEl = target;
    target.classList.add('dbx-tour-spotlight');
    if (typeof target.scrollIntoView === 'function') { target.scrollIntoView({ block: 'nearest', inline: 'nearest', behavior: 'smooth' }); }
    if (tour.hole) {
      var pill = target.classList.contains('dbx-badge') || target.id === 'dbx-ask-wrap' || target.id === 'dbx-mode-badge';
      tour.hole.classList.toggle('is-pill', pill);
    }
    positionTourHole(target);
    setTimeout(function () {
      if (tourState.spotlightEl === target) { positionTourHole(target); }
    }, TOUR_REMEASURE_MS);
  }

  function positionTourHole(target) {
    var tour = tourEls();
    if (!tour.hole || !target) { return; }
    var box = target.getBoundingClientRect();
    tour.hole.style.left = Math.max(0, box.left - TOUR_HOLE_PADDING) + 'px';
    tour.hole.style.top = Math.max(0, box.top - TOUR_HOLE_PADDING) + 'px';
    tour.hole.style.width = Math.max(0, box.width + 2 * TOUR_HOLE_PADDING) + 'px';
    tour.hole.style.height = Math.max(0, box.height + 2 * TOUR_HOLE_PADDING) + 'px';
    tour.hole.hidden = false;
    if (tour.backdrop) { tour.backdrop.classList.add('is-cutout'); }
  }

  /* The card is always centred in the window; the class carries the geometry. */
  function positionTourCard() {
    var tour = tourEls();
    if (tour.card) { tour.card.classList.add('is-centered'); }
  }

  function tourNext() {
    if (!tourState.active) { return; }
    if (tourState.index >= tourSteps().length - 1) { endTour('done'); return; }
    tourState.index++;
    renderTourStep();
    tourDialog.refocus();
  }

  function tourBack() {
    if (!tourState.active || tourState.index === 0) { return; }
    tourState.index--;
    renderTourStep();
    tourDialog.refocus();
  }

  function endTour(completed) {
    if (!tourState.active) { return; }
    void completed;
    var tour = tourEls();
    tourState.active = false;
    clearTourSpotlight();
    hideAskPopover();
    if (tour.root) { tour.root.classList.remove('is-open'); tour.root.hidden = true; }
    tourDialog.release();
    tourDialog = NO_DIALOG;
    vars.tourPending = false;
    dismissTourServer();
  }

  /* A failed request is ignored: the host reports the tour as pending again at the next start. */
  function dismissTourServer() {
    ajax('tour_dismiss', {}).then(function () {}, function () {});
  }

  function bindTourEvents() {
    var tour = tourEls();
    if (!tour.root) { return; }
    if (tour.next) { tour.next.addEventListener('click', tourNext); }
    if (tour.back) { tour.back.addEventListener('click', tourBack); }
    if (tour.skip) { tour.skip.addEventListener('click', function () { endTour('skip'); }); }
    root.addEventListener('resize', function () {
      if (!tourState.active) { return; }
      if (tourState.spotlightEl) { positionTourHole(tourState.spotlightEl); }
      positionTourCard();
    });
    root.document.addEventListener('scroll', function () {
      if (tourState.active && tourState.spotlightEl) { positionTourHole(tourState.spotlightEl); }
    }, true);
    // An open tour is drawn again so a language change shows on its card at once.
    root.document.addEventListener('quillbox-locale', function () {
      if (tourState.active) { renderTourStep(); }
    });
  }

  root.quillboxStartTour = startTour;
