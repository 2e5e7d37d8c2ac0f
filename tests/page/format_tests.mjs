// The explorer's pill and formatting helpers as one table of cases. The explorer script
// hands its pure helpers to CommonJS callers, so they run here without a page. The
// script is the one the build joins from ui/js/admin/ (QB_ADMIN_SCRIPT names it).
import { createRequire } from 'node:module';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const here = path.dirname(fileURLToPath(import.meta.url));
const f = require(process.env.QB_ADMIN_SCRIPT || path.resolve(here, '../../build/ui-gen/js/quillbox-admin.js'));

const TB = 1024 ** 4;
const cases = [
  ['formatBytesJs', [0], '0 B'], ['formatBytesJs', [1023], '1023 B'], ['formatBytesJs', [1024], '1 KB'],
  ['formatBytesJs', [1536], '1.5 KB'], ['formatBytesJs', [1048575], '1024 KB'], ['formatBytesJs', [1048576], '1 MB'],
  ['formatBytesJs', [TB], '1 TB'], ['formatBytesJs', [2048 * TB], '2048 TB'], ['formatBytesJs', ['junk'], '0 B'],
  ['formatCountJs', [0], '0'], ['formatCountJs', [999], '999'], ['formatCountJs', [1000], "1'000"],
  ['formatCountJs', [1234567], "1'234'567"], ['formatCountJs', [-1234], "1'234"], ['formatCountJs', [12.9], '12'],
  ['formatRecordsPill', [{ rows: 1234, rows_approx: true }], "~1'234"], ['formatRecordsPill', [{ rows: 5, rows_label: '~5' }], '~5'],
  ['formatRecordsPill', [{}], '0'],
  ['formatHumanNumber', [1234.5], "1'234.5"], ['formatHumanNumber', [0.129], '0.12'], ['formatHumanNumber', [-3.999], '-3.99'],
  ['formatHumanNumber', [null], ''], ['formatHumanNumber', ['abc'], 'abc'], ['formatHumanNumber', [2.10], '2.1'],
  ['formatElapsedHuman', [999.4], '999 ms'], ['formatElapsedHuman', [999.6], '1000 ms'], ['formatElapsedHuman', [1000], '1 seconds'],
  ['formatElapsedHuman', [1500], '1.5 seconds'], ['formatElapsedHuman', [2000], '2 seconds'],
  ['looksLikePlainNumber', ['12'], true], ['looksLikePlainNumber', [' -3.5 '], true], ['looksLikePlainNumber', ['1e5'], false],
  ['looksLikePlainNumber', ['+1'], false], ['looksLikePlainNumber', ['.5'], false], ['looksLikePlainNumber', ['5.'], false],
  ['looksLikePlainNumber', [''], false], ['looksLikePlainNumber', [null], false], ['looksLikePlainNumber', [Infinity], false],
  ['looksLikeTimestampColumn', ['created_at'], true], ['looksLikeTimestampColumn', ['date_created'], true],
  ['looksLikeTimestampColumn', ['post_date_gmt'], true], ['looksLikeTimestampColumn', ['updated'], true],
  ['looksLikeTimestampColumn', ['DATE'], true], ['looksLikeTimestampColumn', ['timeout'], false],
  ['looksLikeTimestampColumn', ['post_date'], false], ['looksLikeTimestampColumn', ['birthdate'], false],
  ['looksLikeTimestampColumn', [''], false],
  ['looksLikeUnixTimestamp', [999999999], false], ['looksLikeUnixTimestamp', [1000000000], 's'],
  ['looksLikeUnixTimestamp', [4102444799], 's'], ['looksLikeUnixTimestamp', [4102444800], false],
  ['looksLikeUnixTimestamp', [1000000000000], 'ms'], ['looksLikeUnixTimestamp', [-5], false],
  ['shouldFormatAsDatetime', [1783641770, 'id'], false], ['shouldFormatAsDatetime', [1783641770, 'created_at'], true],
  ['shouldFormatAsDatetime', ['1783641770.00', 'x'], true], ['shouldFormatAsDatetime', [1000000000000, 'updated'], true],
  ['formatUnixAsDatetime', [1000000000], '2001-09-09 01:46:40'], ['formatUnixAsDatetime', [1000000000123], '2001-09-09 01:46:40'],
  ['formatUnixAsDatetime', ['nope'], 'nope'],
  ['friendlyTableLabel', ['app_user_roles'], 'app user roles'], ['friendlyTableLabel', [null], ''],
  ['escapeHtml', ['&<>"\''], '&amp;&lt;&gt;&quot;&#039;'], ['escapeHtml', [null], ''], ['escapeHtml', [undefined], ''],
  ['tableActionSql', ['drop', 'a`b', 'mysql'], 'DROP TABLE `a``b`'],
  ['tableActionSql', ['optimize', 't', 'mysql'], 'OPTIMIZE TABLE `t`'],
  ['tableActionSql', ['empty', 'it`s', 'mysql'], 'TRUNCATE TABLE `it``s`'],
  ['tableActionSql', ['drop', 'x"y', 'postgres'], 'DROP TABLE "x""y"'],
  ['tableActionSql', ['empty', 'x"y', 'postgres'], 'TRUNCATE TABLE "x""y"'],
  ['tableActionSql', ['optimize', 't', 'postgres'], 'VACUUM ANALYZE "t"'],
  ['tableActionSql', ['optimize', 't', 'sqlite'], 'VACUUM'], ['tableActionSql', ['empty', 't', 'sqlite'], 'DELETE FROM "t"'],
  ['tableActionSql', ['drop', 't', 'sqlite'], 'DROP TABLE "t"']
];

function pillCase() {
  const html = f.pillHtml({ label: 'Size', value: '<b>1 KB</b>', tip: 'a "tip"', icon: 'fa-hard-drive', mod: 'success' });
  assert.match(html, /^<span class="dbx-pill dbx-pill--success" data-dbx-tip="a &quot;tip&quot;" aria-label="Size: &lt;b&gt;1 KB&lt;\/b&gt;">/);
  assert.match(html, /<i class="fa-solid fa-hard-drive dbx-pill__icon" title="Size"><\/i>/);
  assert.match(html, /<span class="dbx-pill__value">&lt;b&gt;1 KB&lt;\/b&gt;<\/span><span class="dbx-pill__hint" aria-hidden="true">\?<\/span><\/span>$/);
  const plain = f.pillHtml({ label: 'Records', value: '3' });
  assert.equal(plain, '<span class="dbx-pill" aria-label="Records: 3"><span class="dbx-pill__label">Records</span><span class="dbx-pill__value">3</span></span>');
}

function cellCase() {
  assert.equal(f.cellHtml(null, 'x'), '<span class="dbx-cell--null">NULL</span>');
  assert.equal(f.cellHtml(1783641770, 'id'), '1783641770');
  assert.match(f.cellHtml(1000000000, 'created_at'), /^<span class="dbx-cell--datetime" title="1000000000">2001-09-09 01:46:40<\/span>$/);
  const long = 'é'.repeat(300);
  assert.equal(f.cellHtml(long, 'x'), `<span title="${long}">${'é'.repeat(240)}…</span>`);
  assert.equal(f.cellHtml('<img src=x>', 'x'), '&lt;img src=x&gt;');
  assert.equal(f.cellHtml({ hex: '89504e47' }, 'photo'), '&lt;blob 4 bytes&gt;');
  assert.equal(f.cellHtml({ hex: '' }, 'photo'), '&lt;blob 0 bytes&gt;');
  assert.equal(f.cellHtml({ hex: 'ab', more: 1 }, 'x'), '{&quot;hex&quot;:&quot;ab&quot;,&quot;more&quot;:1}');
}

function tipCase() {
  assert.match(f.engineTip('InnoDB'), /^InnoDB is the modern/);
  assert.match(f.engineTip('es'), /^Elasticsearch index/);
  assert.match(f.engineTip('sqlite'), /^Storage engine =/);
  assert.match(f.collationTip('utf8mb4_unicode_ci'), /Recommended for web applications\. “unicode_ci”/);
  assert.match(f.collationTip('utf8_general_ci'), /^Older MySQL “utf8”/);
  assert.match(f.collationTip('latin1_swedish_ci'), /^latin1 is a legacy/);
  assert.match(f.collationTip('utf8_utf8mb4_bin'), /^Collation controls/, 'a utf8 name that mentions utf8mb4 is not the old charset');
  assert.equal(f.collationTip('utf8mb4_bin'), 'utf8mb4 stores full Unicode text, including emoji. Recommended for web applications.');
  assert.match(f.collationTip('C'), /^Collation controls/);
  // The estimate's explanation names InnoDB on MySQL only.
  const estimated = { name: 't', rows: 5, rows_label: '~5', rows_approx: true };
  const tips = ['mysql', 'postgres', 'elasticsearch', 'sqlite'].map((engine) => {
    f.pageVars.engine = engine;
    return f.tableMetaPills(estimated)[0].tip.startsWith('Record counts for InnoDB');
  });
  f.pageVars.engine = 'mysql';
  assert.deepEqual(tips, [true, false, false, false]);
}

export const formatTests = [
  {
    name: 'formatting helpers: table of cases',
    run() {
      const failures = [];
      for (const [fn, input, expected] of cases) {
        const actual = f[fn](...input);
        if (actual !== expected) failures.push(`${fn}(${input.map((v) => JSON.stringify(v)).join(', ')}) = ${JSON.stringify(actual)}, want ${JSON.stringify(expected)}`);
      }
      assert.deepEqual(failures, []);
    }
  },
  { name: 'pills escape every text and carry their tip', run: pillCase },
  { name: 'grid cells: NULL, numbers, date-times, long texts, markup', run: cellCase },
  { name: 'engine and collation tips', run: tipCase }
];
