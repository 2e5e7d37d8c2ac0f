  /* ------------------------------------------------------------------ */
  /* Quill mode: the guided question builder                             */
  /* ------------------------------------------------------------------ */

  function populateGuidedTables() {}
  function adoptActiveTableForGuided() {}
  function refreshGuidedPreview() {}
  function resetGuidedBuilder() {}
  function bindGuidedBuilder() {}
