// The page scripts we write or patch use ES3 only (installer/eslint.config.mjs), checked on the
// staged page set, as the browser control loads it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ESLint } from 'eslint';
import { PAGES_DIR } from './pagesHarness.mjs';

const CONFIG = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../installer/eslint.config.mjs');
const eslint = new ESLint({ cwd: PAGES_DIR, overrideConfigFile: CONFIG });

test('every page script we write or patch passes the ES3 rules', async () => {
  const results = await eslint.lintFiles(['script']);
  const checked = results.map((r) => path.relative(PAGES_DIR, r.filePath)).sort();
  assert.deepEqual(checked, ['script/home.js', 'script/lib/ad.js', 'script/lib/jquery.i18n.properties-1.2.7.js',
    'script/lib/translate.js']);
  const problems = results.filter((r) => r.messages.length);
  assert.equal(problems.length, 0, (await eslint.loadFormatter('stylish')).format(problems));
});

// The rules bite: what the legacy engine lacks is reported, also on values of unknown type.
const FORBIDDEN = [
  { code: 'files.forEach(load);', rule: 'es-x/no-array-prototype-foreach' },
  { code: 'var n = line.trim();', rule: 'es-x/no-string-prototype-trim' },
  { code: 'var i = used.indexOf(part);', rule: 'es-x/no-array-prototype-indexof' },
  { code: 'var s = codes.reduce(add, "");', rule: 'es-x/no-array-prototype-reduce' },
  { code: 'var o = JSON.parse(text);', rule: 'es-x/no-json' },
  { code: 'var k = Object.keys(o);', rule: 'es-x/no-object-keys' },
  { code: 'var f = run.bind(this);', rule: 'es-x/no-function-prototype-bind' },
  { code: 'var o = { a: 1, };', rule: null },  // a syntax error for the legacy parser
  { code: 'var c = node.class;', rule: null },  // reserved words are no property names there
];

test('the ES3 rules report what the legacy engine lacks', async () => {
  const missed = [];
  for (const c of FORBIDDEN) {
    const [result] = await eslint.lintText(c.code, { filePath: path.join(PAGES_DIR, 'script/probe.js') });
    if (!result.messages.some((m) => (m.fatal ? null : m.ruleId) === c.rule)) missed.push(`${c.code} ${JSON.stringify(result.messages)}`);
  }
  assert.deepEqual(missed, []);
});
