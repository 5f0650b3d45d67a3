// Language rules of the page scripts we write or patch. The browser control runs the pages in its
// legacy document mode, whose script engine has ES3 only: no later syntax, no later built-ins and
// no later methods (forEach, trim, indexOf on arrays, JSON...). Used by tests/pages/es3.test.mjs
// over the staged page set; by hand: npx eslint -c installer/eslint.config.mjs build/stage/installer
import esx from 'eslint-plugin-es-x';

const es3 = esx.configs['flat/restrict-to-es3'];

// Built-in globals newer than ES3: declared so that the rules see where they are used.
const newerGlobals = Object.fromEntries([
  'JSON', 'Promise', 'Map', 'Set', 'WeakMap', 'WeakSet', 'WeakRef', 'FinalizationRegistry', 'Symbol', 'Proxy',
  'Reflect', 'ArrayBuffer', 'SharedArrayBuffer', 'DataView', 'Atomics', 'BigInt', 'BigInt64Array', 'BigUint64Array',
  'Int8Array', 'Uint8Array', 'Uint8ClampedArray', 'Int16Array', 'Uint16Array', 'Int32Array', 'Uint32Array',
  'Float32Array', 'Float64Array', 'AggregateError', 'Iterator', 'globalThis', 'Intl',
].map((name) => [name, 'readonly']));

export default [
  // Third-party libraries written for old engines, with their own feature tests (the router
  // brings the two ES5 methods it uses itself when they are missing).
  { ignores: ['**/jquery-1.9.1.js', '**/jquery-ui-*.js', '**/director.min.js'] },
  {
    files: ['**/*.js'],
    plugins: es3.plugins,
    rules: es3.rules,
    languageOptions: { ecmaVersion: 3, sourceType: 'script', globals: newerGlobals },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    // Method names are checked whatever the object: the types of most values are unknown here.
    settings: { 'es-x': { aggressive: true } },
  },
  {
    // The i18n plug-in keeps its messages in $.i18n.map, an object, not Array.prototype.map;
    // map calls on values known to be arrays are still reported.
    files: ['**/jquery.i18n.properties-*.js', '**/translate.js'],
    rules: {
      'es-x/no-array-prototype-map': ['error', { aggressive: false }],
      'es-x/no-iterator-prototype-map': ['error', { aggressive: false }],
    },
  },
];
