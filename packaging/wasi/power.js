#!/usr/bin/env node
// Runs a WASI command module under node as if it were a native program: with
// this process's standard streams and arguments, its exit status passed
// through, and nothing else of the machine (no directory, no environment).
//
//   node power.js MODULE [ARGUMENT...]   the build's modules (CTest's emulator)
//   power.js [ARGUMENT...]               the power.wasm beside this file, as the
//                                        npm package and the tarball ship it
'use strict';

const fs = require('node:fs');
const path = require('node:path');

// node warns that WASI is experimental as the module loads; that line on
// standard error would be taken for the program's. Other warnings still show.
const emitWarning = process.emitWarning;
process.emitWarning = function (warning, ...rest) {
  const type = typeof rest[0] === 'object' ? rest[0]?.type : rest[0];
  if (type === 'ExperimentalWarning' && String(warning).startsWith('WASI ')) return;
  return emitWarning.call(this, warning, ...rest);
};
const { WASI } = require('node:wasi');
process.emitWarning = emitWarning;

let file = path.join(__dirname, 'power.wasm');
let args = process.argv.slice(2);
if (!fs.existsSync(file)) {
  if (args.length === 0) {
    process.stderr.write(`usage: node ${path.basename(__filename)} MODULE [ARGUMENT...]\n`);
    process.exit(2);
  }
  file = args.shift();
}

// node 20 wants the version; node 18 (Debian 12's) knows only preview 1, so
// ignores it, and has no getImportObject() to name the import for us.
const wasi = new WASI({
  version: 'preview1',
  args: [path.basename(file, '.wasm'), ...args],
  env: {},
  stdin: 0,
  stdout: 1,
  stderr: 2,
  returnOnExit: true,
});
const compiled = new WebAssembly.Module(fs.readFileSync(file));
const instance = new WebAssembly.Instance(compiled, { wasi_snapshot_preview1: wasi.wasiImport });
let status;
try {
  status = wasi.start(instance);
} catch (error) {
  if (!(error instanceof WebAssembly.RuntimeError)) throw error;
  // A trap is the module's abort: the status a shell gives an aborted program.
  process.stderr.write(`${path.basename(file)}: ${error.message}\n`);
  status = 134;
}
process.exitCode = status;
