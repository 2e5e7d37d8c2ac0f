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
    tableMetaPills: tableMetaPills,
    cellHtml: cellHtml,
    engineTip: engineTip,
    collationTip: collationTip,
    tableActionSql: tableActionSql,
    csvEscape: csvEscape,
    rowsToCsv: rowsToCsv,
    xmlEscape: xmlEscape,
    mdCell: mdCell,
    rowsToJson: rowsToJson,
    rowsToXml: rowsToXml,
    rowsToSqlInserts: rowsToSqlInserts,
    rowsToMarkdown: rowsToMarkdown,
    tableExportFilename: tableExportFilename,
    sqlExportLiteral: sqlExportLiteral,
    parseCsvText: parseCsvText,
    stripSqlComments: stripSqlComments,
    parseSqlValueToken: parseSqlValueToken,
    splitSqlCsv: splitSqlCsv,
    unquoteSqlIdent: unquoteSqlIdent,
    parseSqlValueTuples: parseSqlValueTuples,
    parseSqlInsertFile: parseSqlInsertFile,
    parseImportFile: parseImportFile,
    positionalImport: positionalImport,
    markedHexColumns: markedHexColumns,
    buildAiResultContext: buildAiResultContext
  };

  /* The Ask workspace's builders read the page state and the engine; its tests set both through the last two. */
  var askPure = {
    sqlIdent: sqlIdent, sqlLiteral: sqlLiteral, sqlAcGetToken: sqlAcGetToken, sqlAcContext: sqlAcContext,
    sqlAcScoreMatch: sqlAcScoreMatch, sqlAcBuildItems: sqlAcBuildItems, sqlAcInsertText: sqlAcInsertText,
    buildGuidedSql: buildGuidedSql, guidedWhereClause: guidedWhereClause, isEmptyValueToken: isEmptyValueToken,
    pickDefaultGuidedColumn: pickDefaultGuidedColumn, buildGuidedMatchRowsSql: buildGuidedMatchRowsSql,
    buildFollowupPageSql: buildFollowupPageSql, buildFollowupIdsSql: buildFollowupIdsSql, buildSqlGlossary: buildSqlGlossary,
    highlightSqlHtml: highlightSqlHtml, tryRenderCountAnswer: tryRenderCountAnswer, tryRenderMostCommonAnswer: tryRenderMostCommonAnswer,
    followupHintText: followupHintText, followupPageCount: followupPageCount,
    askState: function () { return state; }, pageVars: vars
  };
  Object.keys(askPure).forEach(function (name) { pure[name] = askPure[name]; });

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
