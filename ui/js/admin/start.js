  /* ------------------------------------------------------------------ */
  /* Start                                                               */
  /* ------------------------------------------------------------------ */

  var pure = {
    escapeHtml: escapeHtml,
    formatBytesJs: formatBytesJs,
    formatCountJs: formatCountJs,
    formatRecordsPill: formatRecordsPill,
    formatHumanNumber: formatHumanNumber,
    formatElapsedHuman: formatElapsedHuman,
    looksLikePlainNumber: looksLikePlainNumber,
    looksLikeTimestampColumn: looksLikeTimestampColumn,
    looksLikeUnixTimestamp: looksLikeUnixTimestamp,
    shouldFormatAsDatetime: shouldFormatAsDatetime,
    formatUnixAsDatetime: formatUnixAsDatetime,
    friendlyTableLabel: friendlyTableLabel,
    pillHtml: pillHtml,
    cellHtml: cellHtml,
    engineTip: engineTip,
    collationTip: collationTip,
    tableActionSql: tableActionSql,
    buildAiResultContext: buildAiResultContext
  };

  /* Loaded outside a page (the formatting tests), the script only hands out its pure helpers. */
  if (typeof module === 'object' && module && module.exports) {
    module.exports = pure;
    return;
  }

  if (root.document.readyState === 'loading') {
    root.document.addEventListener('DOMContentLoaded', startWhenReady);
  } else {
    startWhenReady();
  }
