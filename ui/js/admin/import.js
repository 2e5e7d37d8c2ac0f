  /* ------------------------------------------------------------------ */
  /* Import of CSV, JSON and SQL INSERT files into a table               */
  /* ------------------------------------------------------------------ */

  var IMPORT_ACCEPT = '.csv,.json,.sql,text/csv,application/json,application/sql';
  var IMPORT_DEFAULT_CAP = 2000;
  var pendingImportTable = '';
  var importFileInput = null;

  function importParseError() {
    return { ok: false, error: txt('importParseError', 'Could not parse the file. Use CSV, JSON, or SQL INSERT statements.') };
  }

  function tableExportMaxRows() {
    var cap = parseInt(vars.tableExportMaxRows, 10);
    return isNaN(cap) || cap < 1 ? IMPORT_DEFAULT_CAP : cap;
  }

  /* An integer a JavaScript number cannot hold exactly is kept as its text, so it reaches the
     database as written instead of rounded. */
  function isExactInteger(text) {
    return Number.isSafeInteger(Number(text));
  }

  /* ---- CSV ---- */

  /* A field left empty without quotes reads as null and a quoted empty field ("") as an empty
     text, which is how the CSV writer tells the two apart. The list is flagged `unclosed` when
     the text ends inside a quoted field. */
  function parseCsvText(text) {
    var source = String(text === undefined || text === null ? '' : text);
    var records = [];
    var record = [];
    var field = '';
    var wasQuoted = false;
    var inQuotes = false;
    var endField = function () {
      record.push(field === '' && !wasQuoted ? null : field);
      field = '';
      wasQuoted = false;
    };
    var endRecord = function () {
      endField();
      if (record.length > 1 || record[0] !== null) { records.push(record); }
      record = [];
    };
    for (var index = 0; index < source.length; index++) {
      var ch = source[index];
      if (inQuotes) {
        if (ch !== '"') { field += ch; }
        else if (source[index + 1] === '"') { field += '"'; index++; }
        else { inQuotes = false; }
      } else if (ch === '"') {
        inQuotes = true;
        wasQuoted = true;
      } else if (ch === ',') {
        endField();
      } else if (ch === '\n' || ch === '\r') {
        if (ch === '\r' && source[index + 1] === '\n') { index++; }
        endRecord();
      } else {
        field += ch;
      }
    }
    if (field !== '' || wasQuoted || record.length) { endRecord(); }
    Object.defineProperty(records, 'unclosed', { value: inQuotes });
    return records;
  }

  /* A column that the CSV writer wrote as hexadecimal digits (its header ends in " (hex)") reads back
     as the same bytes, when every value in it is such digits and no other column has its plain name. */
  var HEX_DIGITS = /^(?:[0-9a-fA-F]{2})*$/;

  function decodeHexColumns(columns, rows) {
    return columns.map(function (name) {
      var plain = name.slice(0, -HEX_HEADER_SUFFIX.length);
      var isHex = name.length > HEX_HEADER_SUFFIX.length && name.slice(-HEX_HEADER_SUFFIX.length) === HEX_HEADER_SUFFIX &&
        columns.indexOf(plain) === -1 && rows.every(function (row) { return row[name] === null || HEX_DIGITS.test(row[name]); });
      if (!isHex) { return name; }
      rows.forEach(function (row) {
        var value = row[name];
        delete row[name];
        row[plain] = value === null ? null : { hex: value.toLowerCase() };
      });
      return plain;
    });
  }

  function csvRecordsToImport(records) {
    if (records.unclosed || !records.length) { return importParseError(); }
    var header = records[0].map(function (name) { return name === null ? '' : name.trim(); });
    if (!header.some(function (name) { return name !== ''; })) { return importParseError(); }
    var columns = [];
    header.forEach(function (name) { if (name !== '' && columns.indexOf(name) === -1) { columns.push(name); } });
    var rows = records.slice(1).map(function (record) {
      var row = {};
      header.forEach(function (name, position) {
        if (name === '') { return; }
        row[name] = position < record.length ? record[position] : '';
      });
      return row;
    });
    return { ok: true, format: 'csv', columns: decodeHexColumns(columns, rows), rows: rows };
  }

  /* ---- JSON ---- */

  /* Puts quotes around every bare integer beyond the exact range, outside strings, before the
     text reaches JSON.parse. */
  function quoteLargeJsonIntegers(text) {
    var out = '';
    var index = 0;
    var number = /-?\d+(\.\d+)?([eE][+-]?\d+)?/y;
    while (index < text.length) {
      var ch = text[index];
      if (ch === '"') {
        var end = index + 1;
        while (end < text.length && text[end] !== '"') { end += text[end] === '\\' ? 2 : 1; }
        out += text.slice(index, end + 1);
        index = end + 1;
      } else if (ch === '-' || (ch >= '0' && ch <= '9')) {
        number.lastIndex = index;
        var match = number.exec(text);
        var token = match ? match[0] : ch;
        var bare = match && !match[1] && !match[2] && !isExactInteger(token);
        out += bare ? '"' + token + '"' : token;
        index += token.length;
      } else {
        out += ch;
        index++;
      }
    }
    return out;
  }

  function isPlainObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function addKeys(columns, row) {
    Object.keys(row).forEach(function (key) { if (columns.indexOf(key) === -1) { columns.push(key); } });
  }

  function jsonValueToImport(value) {
    var columns = [];
    var rows = [];
    if (Array.isArray(value)) {
      value.forEach(function (entry) {
        if (isPlainObject(entry)) { rows.push(entry); addKeys(columns, entry); }
      });
    } else if (isPlainObject(value) && Array.isArray(value.columns) && Array.isArray(value.rows)) {
      columns = value.columns.map(function (name) { return String(name); });
      rows = value.rows.filter(function (entry) { return entry !== null && typeof entry === 'object'; });
    } else if (isPlainObject(value) && Array.isArray(value.data)) {
      value.data.forEach(function (entry) {
        if (entry === null || typeof entry !== 'object') { return; }
        rows.push(entry);
        if (!Array.isArray(entry)) { addKeys(columns, entry); }
      });
    } else {
      return importParseError();
    }
    return { ok: true, format: 'json', columns: columns, rows: rows };
  }

  function parseJsonImport(text) {
    var value;
    try {
      value = JSON.parse(quoteLargeJsonIntegers(text));
    } catch (error) {
      return importParseError();
    }
    return jsonValueToImport(value);
  }

  /* ---- SQL INSERT statements ---- */

  /* Files whose INSERT statements name the table in double quotes (the PostgreSQL and SQLite exports,
     sqlite3's .dump) follow standard SQL: a backslash in a string is an ordinary character. Files
     that use backticks or bare names (the MySQL export, mariadb-dump) read backslash escapes as
     MySQL does. The reader of one file sets this before it scans and restores it afterwards. */
  var sqlStandardStrings = false;

  function usesStandardStrings(text) {
    var first = /INSERT\s+INTO\s+(\S)/i.exec(text);
    return !!first && first[1] === '"';
  }

  /* The index just past the string that opens at `start`, or -1 when the text ends inside it.
     A backslash takes the next character with it (not in standard strings); a doubled quote stays
     inside the string. */
  function sqlStringEnd(text, start) {
    var quote = text[start];
    var index = start + 1;
    while (index < text.length) {
      var ch = text[index];
      if (ch === '\\' && !sqlStandardStrings) { index += 2; continue; }
      if (ch === quote) {
        if (text[index + 1] === quote) { index += 2; continue; }
        return index + 1;
      }
      index++;
    }
    return -1;
  }

  function isSqlQuote(ch) {
    return ch === "'" || ch === '"';
  }

  function stripSqlComments(text) {
    var source = String(text || '');
    var out = '';
    var index = 0;
    while (index < source.length) {
      var ch = source[index];
      var next = source[index + 1];
      if (isSqlQuote(ch)) {
        var end = sqlStringEnd(source, index);
        if (end === -1) { end = source.length; }
        out += source.slice(index, end);
        index = end;
      } else if ((ch === '-' && next === '-') || ch === '#') {
        while (index < source.length && source[index] !== '\n' && source[index] !== '\r') { index++; }
      } else if (ch === '/' && next === '*') {
        var close = source.indexOf('*/', index + 2);
        index = close === -1 ? source.length : close + 2;
      } else {
        out += ch;
        index++;
      }
    }
    return out;
  }

  /* Splits at commas outside quotes; a part whose quote never closes makes the result null. */
  function splitSqlParts(text) {
    var parts = [];
    var start = 0;
    var index = 0;
    while (index < text.length) {
      var ch = text[index];
      if (isSqlQuote(ch)) {
        index = sqlStringEnd(text, index);
        if (index === -1) { return null; }
        continue;
      }
      if (ch === ',') {
        parts.push(text.slice(start, index).trim());
        start = index + 1;
      }
      index++;
    }
    var last = text.slice(start).trim();
    if (last !== '' || parts.length) { parts.push(last); }
    return parts;
  }

  function splitSqlCsv(text) {
    return splitSqlParts(String(text || '')) || [];
  }

  /* MySQL's escapes of control characters, as mariadb-dump writes them. */
  var MYSQL_ESCAPES = { n: '\n', r: '\r', t: '\t', '0': '\u0000', Z: '\u001a', b: '\b' };

  /* Undoes what the SQL writers do: a doubled quote gives the quote; outside standard strings a
     backslash before a quote, a double quote or a backslash gives that character, and MySQL's
     escapes of control characters give the character; any other backslash stays as it is. */
  function unescapeSqlString(body, quote) {
    var out = '';
    for (var index = 0; index < body.length; index++) {
      var ch = body[index];
      var next = body[index + 1];
      if (ch === quote && next === quote) {
        out += next;
        index++;
      } else if (ch === '\\' && !sqlStandardStrings && (next === "'" || next === '"' || next === '\\')) {
        out += next;
        index++;
      } else if (ch === '\\' && !sqlStandardStrings && Object.prototype.hasOwnProperty.call(MYSQL_ESCAPES, next)) {
        out += MYSQL_ESCAPES[next];
        index++;
      } else {
        out += ch;
      }
    }
    return out;
  }

  /* Bytes as the SQL writers and mariadb-dump's --hex-blob write them: X'…', 0x… and '\x…'::bytea. */
  function parseSqlBinaryToken(text) {
    var match = /^[xX]'((?:[0-9a-fA-F]{2})*)'$/.exec(text) || /^'\\x((?:[0-9a-fA-F]{2})*)'::bytea$/i.exec(text);
    if (match) { return { hex: match[1].toLowerCase() }; }
    match = /^0x([0-9a-fA-F]+)$/.exec(text);
    if (match) { return { hex: (match[1].length % 2 ? '0' : '') + match[1].toLowerCase() }; }
    return null;
  }

  function parseSqlValueToken(token) {
    var text = String(token === undefined || token === null ? '' : token).trim();
    if (text === '' || text.toUpperCase() === 'NULL') { return null; }
    var binary = parseSqlBinaryToken(text);
    if (binary) { return binary; }
    var first = text[0];
    if (text.length >= 2 && isSqlQuote(first) && text[text.length - 1] === first) {
      return unescapeSqlString(text.slice(1, -1), first);
    }
    if (/^-?\d+(\.\d+)?$/.test(text)) {
      if (text.indexOf('.') === -1 && !isExactInteger(text)) { return text; }
      return Number(text);
    }
    return text;
  }

  function unquoteSqlIdent(name) {
    var text = String(name === undefined || name === null ? '' : name).trim();
    if (text.length >= 2 && text[0] === '`' && text[text.length - 1] === '`') {
      return text.slice(1, -1).replace(/``/g, '`');
    }
    if (text.length >= 2 && text[0] === '"' && text[text.length - 1] === '"') { return text.slice(1, -1).replace(/""/g, '"'); }
    if (text.length >= 2 && text[0] === "'" && text[text.length - 1] === "'") { return text.slice(1, -1); }
    return text;
  }

  /* The index of the first character at which `stop` answers true outside quotes and at a
     parenthesis depth of zero or less (the text's end when none), or -1 for an unclosed quote. */
  function sqlScanTo(text, start, stop) {
    var depth = 0;
    var index = start;
    while (index < text.length) {
      var ch = text[index];
      if (isSqlQuote(ch)) {
        index = sqlStringEnd(text, index);
        if (index === -1) { return -1; }
        continue;
      }
      if (ch === '(') { depth++; }
      if (ch === ')') { depth--; }
      if (stop(ch, depth)) { return index; }
      index++;
    }
    return text.length;
  }

  /* A list of value lists, or null when a quoted value never closes. */
  function parseSqlTuples(text) {
    var source = String(text || '').trim();
    var tuples = [];
    var index = 0;
    while (index < source.length) {
      var ch = source[index];
      if (/\s/.test(ch) || ch === ',' || ch === ';') { index++; continue; }
      if (ch !== '(') { break; }
      // Depth counts the opening parenthesis itself, so the match closes at depth zero.
      var close = sqlScanTo(source, index, function (c, depth) { return c === ')' && depth <= 0; });
      if (close === -1) { return null; }
      var parts = splitSqlParts(source.slice(index + 1, close));
      if (parts === null) { return null; }
      tuples.push(parts.map(parseSqlValueToken));
      index = close + 1;
    }
    return tuples;
  }

  function parseSqlValueTuples(text) {
    return parseSqlTuples(text) || [];
  }

  /* A table name: backtick- or double-quoted (the quote doubled inside) or bare, parts joined by dots. */
  var SQL_NAME_PART = '(?:`(?:[^`]|``)*`|"(?:[^"]|"")*"|[A-Za-z0-9_$]+)';
  var SQL_INSERT_HEAD = 'INSERT\\s+INTO\\s+' + SQL_NAME_PART + '(?:\\s*\\.\\s*' + SQL_NAME_PART + ')*\\s*';

  /* The index of the closing parenthesis of a column list that opens at `start`, with names quoted in
     backticks or double quotes (which may hold parentheses, commas and blanks), or -1. */
  function sqlColumnListEnd(text, start) {
    var index = start + 1;
    while (index < text.length) {
      var ch = text[index];
      if (ch === '`' || ch === '"') {
        var close = index + 1;
        while (close < text.length && !(text[close] === ch && text[close + 1] !== ch)) { close += text[close] === ch ? 2 : 1; }
        if (close >= text.length) { return -1; }
        index = close + 1;
        continue;
      }
      if (ch === ')') { return index; }
      index++;
    }
    return -1;
  }

  /* The names of a column list, split at commas outside quotes. */
  function splitSqlIdents(text) {
    var names = [];
    var start = 0;
    var index = 0;
    while (index < text.length) {
      var ch = text[index];
      if (ch === '`' || ch === '"') {
        index++;
        while (index < text.length && !(text[index] === ch && text[index + 1] !== ch)) { index += text[index] === ch ? 2 : 1; }
      } else if (ch === ',') {
        names.push(text.slice(start, index));
        start = index + 1;
      }
      index++;
    }
    names.push(text.slice(start));
    return names.map(unquoteSqlIdent).filter(function (name) { return name !== ''; });
  }

  /* What follows a statement's table name: its column names (null without a column list) and where
     its values begin, or null when no VALUES follows (INSERT … SELECT). */
  function sqlInsertShape(source, start) {
    var names = null;
    var index = start;
    if (source[index] === '(') {
      var close = sqlColumnListEnd(source, index);
      if (close === -1) { return null; }
      names = splitSqlIdents(source.slice(index + 1, close));
      index = close + 1;
    }
    var values = /\s*VALUES\s*/iy;
    values.lastIndex = index;
    if (!values.exec(source)) { return null; }
    return { names: names, valuesStart: values.lastIndex };
  }

  function addTupleRows(shape, tuples, columns, rows) {
    if (shape.names === null) {
      // Without a column list the values go to the table's columns in order (see confirmParsedImport).
      tuples.forEach(function (tuple) { rows.push(tuple); });
      return;
    }
    shape.names.forEach(function (name) { if (columns.indexOf(name) === -1) { columns.push(name); } });
    tuples.forEach(function (tuple) {
      var row = {};
      shape.names.forEach(function (name, position) { row[name] = position < tuple.length ? tuple[position] : null; });
      rows.push(row);
    });
  }

  /* Statements without a column list give rows of values by position, and the result is flagged
     `positional`: the import then takes the table's own columns for them. */
  function parseSqlInsertFile(text) {
    var saved = sqlStandardStrings;
    sqlStandardStrings = usesStandardStrings(String(text || ''));
    try {
      return parseSqlInserts(stripSqlComments(text));
    } finally {
      sqlStandardStrings = saved;
    }
  }

  function parseSqlInserts(source) {
    var pattern = new RegExp(SQL_INSERT_HEAD, 'gi');
    var columns = [];
    var rows = [];
    var positional = false;
    var match;
    while ((match = pattern.exec(source)) !== null) {
      var shape = sqlInsertShape(source, pattern.lastIndex);
      if (!shape || (shape.names !== null && !shape.names.length)) { continue; }
      var start = shape.valuesStart;
      var end = sqlScanTo(source, start, function (c, depth) { return c === ';' && depth <= 0; });
      var tuples = end === -1 ? null : parseSqlTuples(source.slice(start, end));
      if (tuples === null) { return importParseError(); }
      if (shape.names === null && tuples.length) { positional = true; }
      addTupleRows(shape, tuples, columns, rows);
      pattern.lastIndex = Math.min(end + 1, source.length);
      if (end >= source.length) { break; }
    }
    if ((!columns.length && !positional) || !rows.length) { return importParseError(); }
    var parsed = { ok: true, format: 'sql', columns: columns, rows: rows };
    if (positional) { parsed.positional = true; }
    return parsed;
  }

  /* ---- Detection ---- */

  function parseImportFile(text, filename) {
    var source = String(text === undefined || text === null ? '' : text);
    var name = String(filename || '').toLowerCase();
    var named = function (ext) { return name.slice(-ext.length) === ext; };
    // A NUL character never belongs to a text file: the file is binary or in another encoding.
    if (source.indexOf('\u0000') !== -1) { return importParseError(); }
    var isSql = named('.sql') || /^\s*(--|\/\*|INSERT\s+INTO\b)/i.test(source);
    if (isSql && !named('.csv') && !named('.json')) { return parseSqlInsertFile(source); }
    var isJson = named('.json') || /^\s*[{[]/.test(source);
    var isCsv = named('.csv') || (!isJson && source.indexOf(',') !== -1);
    if (isJson && !named('.csv')) { return parseJsonImport(source); }
    if (isCsv) { return csvRecordsToImport(parseCsvText(source)); }
    return importParseError();
  }

  /* ---- The import flow ---- */

  function ensureImportFileInput() {
    if (importFileInput) { return importFileInput; }
    var input = root.document.createElement('input');
    input.type = 'file';
    input.accept = IMPORT_ACCEPT;
    input.setAttribute('aria-hidden', 'true');
    input.tabIndex = -1;
    input.style.position = 'fixed';
    input.style.left = '-9999px';
    input.style.top = '0';
    input.addEventListener('change', onImportFilePicked);
    root.document.body.appendChild(input);
    importFileInput = input;
    return input;
  }

  function beginTableImport(tableName) {
    if (!state.editMode) {
      toast(txt('importNeedsEditMode', 'Turn on Edit-Mode to import.'), 'error');
      return;
    }
    pendingImportTable = String(tableName || '');
    var input = ensureImportFileInput();
    input.value = '';
    input.click();
  }

  /* Read strictly as UTF-8: a file in another encoding is refused rather than imported garbled. */
  function readImportFile(file) {
    return file.arrayBuffer().then(function (buffer) {
      return new root.TextDecoder('utf-8', { fatal: true }).decode(buffer);
    });
  }

  function onImportFilePicked(event) {
    var input = event && event.target;
    var file = input && input.files && input.files[0];
    var tableName = pendingImportTable;
    pendingImportTable = '';
    if (!file || !tableName) { return Promise.resolve(); }
    return readImportFile(file).then(function (text) {
      return withTableColumns(tableName, parseImportFile(text, file.name));
    }, function () {
      toast(importParseError().error, 'error');
    }).then(function (parsed) {
      if (parsed) { confirmParsedImport(tableName, parsed); }
    });
  }

  /* Rows read without a column list (INSERT … VALUES as mariadb-dump writes it) go to the table's
     columns in order, so every such row must hold exactly one value per column. */
  function withTableColumns(tableName, parsed) {
    if (!parsed.ok || !parsed.positional) { return Promise.resolve(parsed); }
    return ajax('table_structure', { table: tableName }).then(function (reply) {
      if (!reply || !reply.success) {
        toast(failureMessage(reply), 'error');
        return null;
      }
      var fields = ((reply.data || {}).columns || []).map(function (column) { return String(column.field); });
      return positionalImport(parsed, fields);
    });
  }

  function positionalImport(parsed, fields) {
    var mismatch = parsed.rows.filter(function (row) { return Array.isArray(row) && row.length !== fields.length; })[0];
    if (mismatch) {
      return { ok: false, error: fillNumbered(txt('importValueCount', 'The file holds rows of %1$d values, but the table has %2$d columns.'),
        [mismatch.length, fields.length]) };
    }
    var columns = fields.concat(parsed.columns.filter(function (name) { return fields.indexOf(name) === -1; }));
    return { ok: true, format: parsed.format, columns: columns, rows: parsed.rows };
  }

  function importFormatLabel(format) {
    if (format === 'json') { return 'JSON'; }
    if (format === 'sql') { return 'SQL'; }
    return 'CSV';
  }

  function confirmParsedImport(tableName, parsed) {
    if (!parsed.ok) {
      toast(parsed.error, 'error');
      return;
    }
    var cap = tableExportMaxRows();
    var rows = parsed.rows;
    if (rows.length > cap) {
      rows = rows.slice(0, cap);
      toast(fillNumbered(txt('importOverCap', 'File has more than %1$d rows — only the first %2$d will be imported.'), [cap, cap])
        .replace('%d', String(cap)), 'error');
    }
    if (!parsed.columns.length || !rows.length) {
      toast(txt('importNothing', 'Nothing to import.'), 'error');
      return;
    }
    var label = importFormatLabel(parsed.format);
    var text = fillNumbered(txt('importConfirmText', 'Will INSERT %1$d rows into this table from %2$s.'), [rows.length, label])
      .replace('%d', String(rows.length)).replace('%s', label);
    var title = txt('importTable', 'Import into table');
    openConfirmModal({
      title: title, text: text, tableName: tableName, confirmLabel: title, danger: false,
      onConfirm: function () { runTableImport(tableName, parsed.columns, rows, markedHexColumns(parsed.format, parsed.columns, rows)); }
    });
  }

  /* The columns whose bytes the file itself marked: a CSV header ending in " (hex)" and an SQL binary
     literal read as { hex: … }. A JSON file has no such mark, since { "hex": … } may just as well be an
     object meant as text; there only a binary column takes it as bytes, which the host decides. */
  function markedHexColumns(format, columns, rows) {
    if (format === 'json') { return []; }
    return columns.filter(function (name, position) {
      return rows.some(function (row) {
        var value = Array.isArray(row) ? row[position] : (row ? row[name] : undefined);
        return isBinaryValue(value);
      });
    });
  }

  /* The host inserts every row or none: a refused row names itself and leaves the table as it was. */
  function runTableImport(tableName, columns, rows, hexColumns) {
    return ajax('table_import', {
      table: tableName,
      columns: JSON.stringify(columns),
      rows: JSON.stringify(rows),
      hex_columns: JSON.stringify(hexColumns || [])
    }).then(function (reply) {
      if (!reply || !reply.success) {
        toast(failureMessage(reply), 'error');
        return;
      }
      var inserted = Number((reply.data || {}).inserted) || 0;
      var insertedText = inserted === 1 ? txt('importInsertedOne', 'Inserted %d row.') : txt('importInserted', 'Inserted %d rows.');
      toast(insertedText.replace('%d', String(inserted)), 'success');
      return loadTables();
    }).catch(function () {
      toast(txt('error', 'Something went wrong.'), 'error');
    });
  }
