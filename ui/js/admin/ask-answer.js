  /* ------------------------------------------------------------------ */
  /* Learn-SQL cards, answer cards and the follow-up rows                */
  /* ------------------------------------------------------------------ */

  function tryRenderCountAnswer() { return ''; }
  function tryRenderMostCommonAnswer() { return ''; }
  function renderSqlLessonHtml() { return ''; }
  function clearQueryFollowup() {}
  function startQueryFollowup() { return Promise.resolve(); }
  function bindAnswerCards() {}
