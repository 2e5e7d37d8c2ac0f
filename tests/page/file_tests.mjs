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
  // Each engine's own quoting and literals; bytes as each engine writes them.
  ['sqlExportLiteral', [{ hex: '00ff' }], "X'00ff'"], ['sqlExportLiteral', [{ hex: '00ff' }, 'sqlite'], "X'00ff'"],
  ['sqlExportLiteral', [{ hex: '00ff' }, 'postgres'], "'\\x00ff'::bytea"],
  ['sqlExportLiteral', ["C:\\x'", 'postgres'], "'C:\\x'''"], ['sqlExportLiteral', ["C:\\x'", 'sqlite'], "'C:\\x'''"],
  ['sqlExportLiteral', [42, 'sqlite'], '42'], ['sqlExportLiteral', [-2.5, 'sqlite'], '-2.5'], ['sqlExportLiteral', [42, 'postgres'], "'42'"],
  ['rowsToSqlInserts', ['t"x', ['bill (mm)', 'a"b'], [{ 'bill (mm)': 'b\\', 'a"b': { hex: '' } }], 'postgres'],
    '-- Quillbox export: t"x\n\nINSERT INTO "t""x" ("bill (mm)", "a""b") VALUES (\'b\\\', \'\\x\'::bytea);\n'],
  ['rowsToCsv', [['id', 'p'], [{ id: 1, p: { hex: '0a' } }, { id: 2, p: 'A' }, { id: 3, p: null }]], 'id,p (hex)\n1,0a\n2,41\n3,'],
  ['rowsToXml', ['t', ['p'], [{ p: { hex: '0aff' } }]],
    '<?xml version="1.0" encoding="UTF-8"?>\n<table name="t">\n  <row>\n    <column name="p" encoding="hex">0aff</column>\n  </row>\n</table>'],
  ['rowsToMarkdown', ['t', ['p'], [{ p: { hex: '0aff' } }], false], '# t\n\nRows: 1\n\n| p (hex) |\n| --- |\n| 0aff |\n'],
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
  ['parseSqlInsertFile', ['INSERT IGNORE INTO t (a) VALUES (1); REPLACE INTO t (a) VALUES (2); INSERT INTO t (a) SELECT 3;'], PARSE_ERROR],
  // Quoted names with blanks, brackets, commas and doubled quotes; statements without a column list.
  ['parseSqlInsertFile', ["INSERT INTO `pen``guins` (`bill_length (mm)`, `a,b`, `x``y`) VALUES (1.5, 'p', X'0aFF'), (2, 0xABC, NULL);"],
    { ok: true, format: 'sql', columns: ['bill_length (mm)', 'a,b', 'x`y'],
      rows: [{ 'bill_length (mm)': 1.5, 'a,b': 'p', 'x`y': { hex: '0aff' } }, { 'bill_length (mm)': 2, 'a,b': { hex: '0abc' }, 'x`y': null }] }],
  ['parseSqlInsertFile', ["INSERT INTO `t` VALUES (1,'line\\none\\ttab','it\\'s \\\\ \\%'),(2,NULL,'');\nINSERT INTO t (a) VALUES (3);"],
    { ok: true, format: 'sql', columns: ['a'], rows: [[1, 'line\none\ttab', "it's \\ \\%"], [2, null, ''], { a: 3 }], positional: true }],
  // Standard strings in a file with double-quoted names: a backslash is an ordinary character.
  ['parseSqlInsertFile', ['INSERT INTO "public"."t" ("say ""hi""", "b") VALUES (\'C:\\new\\\', \'\\x00ff\'::bytea);'],
    { ok: true, format: 'sql', columns: ['say "hi"', 'b'], rows: [{ 'say "hi"': 'C:\\new\\', b: { hex: '00ff' } }] }],
  ['parseSqlValueToken', ["x'00'"], { hex: '00' }], ['parseSqlValueToken', ["X'0'"], "X'0'"],
  ['unquoteSqlIdent', ['"a""b"'], 'a"b'],
  ['parseImportFile', ['id,photo (hex),name (hex)\n1,89504E,zz\n2,,', 'x.csv'],
    { ok: true, format: 'csv', columns: ['id', 'photo', 'name (hex)'],
      rows: [{ id: '1', photo: { hex: '89504e' }, 'name (hex)': 'zz' }, { id: '2', photo: null, 'name (hex)': null }] }],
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
    ['sql', f.rowsToSqlInserts('t', columns, rows, 'postgres')], ['sql', f.rowsToSqlInserts('t', columns, rows, 'sqlite')],
    ['json', f.rowsToJson(columns, rows)]]) {
    const parsed = f.parseImportFile(text, 'back.' + ext);
    assert.deepStrictEqual(parsed, { ok: true, format: ext, columns, rows }, ext + ': ' + text);
  }
  // Bytes and names that need quoting come back in every format that carries them.
  const odd = ['bill_length (mm)', 'photo'];
  const binaryRows = [{ 'bill_length (mm)': 'x', photo: { hex: '89504e470d0a1a0a00ff' } }, { 'bill_length (mm)': null, photo: null }];
  for (const [ext, text] of [['csv', f.rowsToCsv(odd, binaryRows)], ['json', f.rowsToJson(odd, binaryRows)],
    ...[undefined, 'postgres', 'sqlite'].map((engine) => ['sql', f.rowsToSqlInserts('t (1)', odd, binaryRows, engine)])]) {
    assert.deepStrictEqual(f.parseImportFile(text, 'back.' + ext), { ok: true, format: ext, columns: odd, rows: binaryRows }, ext + ': ' + text);
  }
}

export const fileTests = [
  { name: 'file writers: table of cases', run: () => runTable(writerCases) },
  { name: 'import readers and detection: table of cases', run: () => runTable(readerCases) },
  { name: 'files the writers make read back unchanged', run: readBackCase }
];
