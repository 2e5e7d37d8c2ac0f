// The explorer's file writers and import readers as tables of cases, run without a page
// against the script the build joins from ui/js/admin/ (QB_ADMIN_SCRIPT names it).
import { createRequire } from 'node:module';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const here = path.dirname(fileURLToPath(import.meta.url));
const f = require(process.env.QB_ADMIN_SCRIPT || path.resolve(here, '../../build/ui-gen/js/quillbox-admin.js'));

const PARSE_ERROR = { ok: false, error: 'Could not parse the file. Use CSV, JSON, or SQL INSERT statements.' };
const BIG = '9223372036854775807';

const writerCases = [
  ['csvEscape', ['a,b'], '"a,b"'], ['csvEscape', ['say "hi"'], '"say ""hi"""'], ['csvEscape', ['two\nlines'], '"two\nlines"'],
  ['csvEscape', ['cr\rhere'], '"cr\rhere"'], ['csvEscape', [null], ''], ['csvEscape', [undefined], ''],
  ['csvEscape', [''], '""'], ['csvEscape', [0.1 + 0.2], '0.30000000000000004'], ['csvEscape', [false], 'false'],
  ['csvEscape', ['=SUM(A1)'], '=SUM(A1)'], ['csvEscape', [{ a: [1] }], '"{""a"":[1]}"'],
  ['rowsToCsv', [['a', 'b'], [{ a: 1, b: null }, { b: 'x' }]], 'a,b\n1,\n,x'],
  ['rowsToCsv', [['id', 'name'], []], 'id,name'],
  ['rowsToCsv', [['a'], [{ a: 'x' }, { a: '' }]], 'a\nx\n""'],
  ['rowsToJson', [['a'], [{ a: 1, extra: null }]], '{\n  "columns": [\n    "a"\n  ],\n  "rows": [\n    {\n      "a": 1,\n      "extra": null\n    }\n  ]\n}'],
  ['rowsToJson', [undefined, undefined], '{\n  "columns": [],\n  "rows": []\n}'],
  ['xmlEscape', [`Tom & "Jerry" <'x'>`], `Tom &amp; &quot;Jerry&quot; &lt;'x'&gt;`], ['xmlEscape', [null], ''],
  ['rowsToXml', ['t&u', ['a', 'b'], [{ a: "it's", b: null }]],
    '<?xml version="1.0" encoding="UTF-8"?>\n<table name="t&amp;u">\n  <row>\n    <column name="a">it\'s</column>\n' +
    '    <column name="b" nil="true"/>\n  </row>\n</table>'],
  ['rowsToXml', ['t', ['a'], []], '<?xml version="1.0" encoding="UTF-8"?>\n<table name="t">\n</table>'],
  ['sqlExportLiteral', ["O'Re\\illy"], "'O''Re\\\\illy'"], ['sqlExportLiteral', [42], "'42'"], ['sqlExportLiteral', [true], "'true'"],
  ['sqlExportLiteral', [null], 'NULL'], ['sqlExportLiteral', ['ends\\'], "'ends\\\\'"],
  ['rowsToSqlInserts', ['my`t', ['a`b', 'c'], [{ 'a`b': 'x', c: null }, { c: 2 }]],
    '-- Quillbox export: my`t\n\nINSERT INTO `my``t` (`a``b`, `c`) VALUES (\'x\', NULL);\n' +
    'INSERT INTO `my``t` (`a``b`, `c`) VALUES (NULL, \'2\');\n'],
  ['rowsToSqlInserts', ['t', [], []], '-- t\n'],
  ['mdCell', ['a|b'], 'a\\|b'], ['mdCell', ['one\r\ntwo\nthree\rfour'], 'one two three four'], ['mdCell', [null], ''],
  ['rowsToMarkdown', ['t', ['a', 'b'], [{ a: 'x|y' }], true], '# t\n\nRows: 1 (truncated)\n\n| a | b |\n| --- | --- |\n| x\\|y |  |\n'],
  ['rowsToMarkdown', ['t', [], [], false], '# t\n\nRows: 0\n\n_No columns._'],
  ['tableExportFilename', ['my table/2', 'csv'], 'quillbox-my_table_2.csv'],
  ['tableExportFilename', ['orders-columns', 'json'], 'quillbox-orders-columns.json'],
  ['tableExportFilename', ['', 'md'], 'quillbox-table.md'], ['tableExportFilename', ['ünï.v2', 'xml'], 'quillbox-_n_.v2.xml']
];

const csvRows = (text) => f.parseImportFile(text, 'x.csv');
const readerCases = [
  ['parseCsvText', ['a,"b ""q""",c\r\n\r\n"multi\r\nline",,""\n'], [['a', 'b "q"', 'c'], ['multi\r\nline', null, '']]],
  ['parseCsvText', ['x"y"z,1'], [['xyz', '1']]], ['parseCsvText', [''], []], ['parseCsvText', ['\n\n'], []],
  ['stripSqlComments', ["a -- c\nb # d\rc /* e */f 'g -- h' \"i # j\" 'k\\'l' /* open"], "a \nb \rc f 'g -- h' \"i # j\" 'k\\'l' "],
  ['splitSqlCsv', [" 1 , 'a,b' , \"c,d\" "], ['1', "'a,b'", '"c,d"']], ['splitSqlCsv', ['a,'], ['a', '']], ['splitSqlCsv', [''], []],
  ['parseSqlValueToken', ["'it''s'"], "it's"], ['parseSqlValueToken', ["'it\\'s'"], "it's"],
  ['parseSqlValueToken', ["'O''Re\\\\illy'"], "O'Re\\illy"], ['parseSqlValueToken', ["'ends\\\\'"], 'ends\\'],
  ['parseSqlValueToken', ["'C:\\path'"], 'C:\\path'], ['parseSqlValueToken', ['"say ""x"""'], 'say "x"'],
  ['parseSqlValueToken', ['NULL'], null], ['parseSqlValueToken', ['null'], null], ['parseSqlValueToken', [' '], null],
  ['parseSqlValueToken', ['-3'], -3], ['parseSqlValueToken', ['2.50'], 2.5], ['parseSqlValueToken', ['007'], 7],
  ['parseSqlValueToken', [BIG], BIG], ['parseSqlValueToken', ['-9007199254740993'], '-9007199254740993'],
  ['parseSqlValueToken', ['9007199254740991'], 9007199254740991],
  ['parseSqlValueToken', ['TRUE'], 'TRUE'], ['parseSqlValueToken', ['NOW()'], 'NOW()'], ['parseSqlValueToken', ['1e5'], '1e5'],
  ['unquoteSqlIdent', [' `a``b` '], 'a`b'], ['unquoteSqlIdent', ['"x"'], 'x'], ['unquoteSqlIdent', ["'y'"], 'y'], ['unquoteSqlIdent', ['z'], 'z'],
  ['parseSqlValueTuples', ["(1,'a)'),( 2 , NULL ,'(x'), junk (3)"], [[1, 'a)'], [2, null, '(x']]],
  ['parseSqlValueTuples', ["(1, 'no close'"], [[1, 'no close']]],
  ['parseSqlInsertFile', ["-- dump\n/* head */ INSERT INTO `shop items` (`a`, b) VALUES (1,'x'),(2,'y;z');\n# note\n" +
    "insert into shop (a, b) values (3, '-- kept # too'); INSERT INTO t (a, b, c) VALUES (4); INSERT INTO t (c) VALUES (5, 6);"],
    { ok: true, format: 'sql', columns: ['a', 'b', 'c'],
      rows: [{ a: 1, b: 'x' }, { a: 2, b: 'y;z' }, { a: 3, b: '-- kept # too' }, { a: 4, b: null, c: null }, { c: 5 }] }],
  ['parseSqlInsertFile', ['INSERT IGNORE INTO t (a) VALUES (1); REPLACE INTO t (a) VALUES (2); INSERT INTO "t" (a) VALUES (3); INSERT INTO t VALUES (4);'], PARSE_ERROR],
  ['parseSqlInsertFile', ["INSERT INTO t (a) VALUES ('never closed);"], PARSE_ERROR],
  // Detection: by name first, then by the text's first characters.
  ['parseImportFile', ['a,b\n1,2', 'data.txt'], { ok: true, format: 'csv', columns: ['a', 'b'], rows: [{ a: '1', b: '2' }] }],
  ['parseImportFile', ['just words', 'data.txt'], PARSE_ERROR],
  ['parseImportFile', ['INSERT INTO t (a) VALUES (1)', 'data.csv'], { ok: true, format: 'csv', columns: ['INSERT INTO t (a) VALUES (1)'], rows: [] }],
  ['parseImportFile', ['  insert  into t (a) values (1)', 'dump.txt'], { ok: true, format: 'sql', columns: ['a'], rows: [{ a: 1 }] }],
  ['parseImportFile', ['[{"a":1},{"b":2,"a":3},5,null]', 'x'], { ok: true, format: 'json', columns: ['a', 'b'], rows: [{ a: 1 }, { b: 2, a: 3 }] }],
  ['parseImportFile', ['[1,2,3]', 'x.json'], { ok: true, format: 'json', columns: [], rows: [] }],
  ['parseImportFile', [`{"columns":["id","v"],"rows":[{"id":${BIG},"v":1.5},[2,"x"],7]}`, 'x.json'],
    { ok: true, format: 'json', columns: ['id', 'v'], rows: [{ id: BIG, v: 1.5 }, [2, 'x']] }],
  ['parseImportFile', ['{"data":[{"k":"-9007199254740993 in text"},{"j":-9007199254740993}]}', 'x.json'],
    { ok: true, format: 'json', columns: ['k', 'j'], rows: [{ k: '-9007199254740993 in text' }, { j: '-9007199254740993' }] }],
  ['parseImportFile', ['{"rows":[]}', 'x.json'], PARSE_ERROR], ['parseImportFile', ['{"a":', 'x.json'], PARSE_ERROR],
  ['parseImportFile', [' name , ,name,age\n a,skip,b\nc', 'x.csv'], { ok: true, format: 'csv', columns: ['name', 'age'], rows: [{ name: 'b', age: '' }, { name: '', age: '' }] }],
  ['parseImportFile', [' , \n1,2', 'x.csv'], PARSE_ERROR], ['parseImportFile', ['', 'x.csv'], PARSE_ERROR],
  ['parseImportFile', ['', 'x.json'], PARSE_ERROR], ['parseImportFile', ['', 'x.sql'], PARSE_ERROR],
  ['parseImportFile', ['a,b\n"open,1', 'x.csv'], PARSE_ERROR], ['parseImportFile', ['a,b\n1\u00002,3', 'x.csv'], PARSE_ERROR]
];

function runTable(cases) {
  const failures = [];
  for (const [fn, input, expected] of cases) {
    const actual = f[fn](...input);
    try { assert.deepStrictEqual(actual, expected); } catch {
      failures.push(`${fn}(${input.map((v) => JSON.stringify(v)).join(', ')}) = ${JSON.stringify(actual)}, want ${JSON.stringify(expected)}`);
    }
  }
  assert.deepEqual(failures, []);
}

/* Every value the writers handle reads back unchanged through the import of the same format. */
function readBackCase() {
  const columns = ['id', 'txt', 'big'];
  const rows = [
    { id: '1', txt: `He said "hi", it's a,b`, big: BIG }, { id: '2', txt: 'C:\\path\\', big: null },
    { id: '3', txt: 'line1\nline2\r\nline3', big: '-1' }, { id: '4', txt: '', big: '0' }, { id: '5', txt: '🦆 -- # /* ; )', big: '2' }
  ];
  for (const [ext, text] of [['csv', f.rowsToCsv(columns, rows)], ['sql', f.rowsToSqlInserts('t', columns, rows)],
    ['json', f.rowsToJson(columns, rows)]]) {
    const parsed = f.parseImportFile(text, 'back.' + ext);
    assert.deepStrictEqual(parsed, { ok: true, format: ext, columns, rows }, ext);
  }
}

export const fileTests = [
  { name: 'file writers: table of cases', run: () => runTable(writerCases) },
  { name: 'import readers and detection: table of cases', run: () => runTable(readerCases) },
  { name: 'files the writers make read back unchanged', run: readBackCase }
];
