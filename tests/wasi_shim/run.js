#!/usr/bin/env node
// Runs a WASI command module under @bjorn3/browser_wasi_shim, a WASI layer
// written in JavaScript, instead of node:wasi (uvwasi, on libuv): with this
// process's standard streams and arguments, its exit status passed through,
// and nothing else of the machine (no directory, no environment).
//
//   node run.js MODULE [ARGUMENT...]     after npm ci in this file's folder
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const tty = require('node:tty');

async function main() {
  if (process.argv.length < 3) {
    process.stderr.write(`usage: node ${path.basename(__filename)} MODULE [ARGUMENT...]\n`);
    return 2;
  }
  const [file, ...args] = process.argv.slice(2);
  // The package is an ES module only: node 18 cannot require() one, import() it can.
  const { WASI, Fd, wasi } = await import('@bjorn3/browser_wasi_shim');

  // The package's own descriptors are of files it keeps in memory (or in a
  // browser's storage); this one is a descriptor of this process, reached
  // through node's synchronous fs calls. The package does the rest: the
  // descriptor table, the iovecs, args, clocks, proc_exit.
  class HostFd extends Fd {
    constructor(fd, rights) {
      super();
      this.fd = fd;
      this.rights = BigInt(rights);
      this.scratch = Buffer.alloc(0);
    }

    // node names a failed call's errno as WASI does, with an E before it.
    static errno(error) {
      if (typeof error?.errno !== 'number' || typeof error.code !== 'string') throw error;
      return wasi[`ERRNO_${error.code.slice(1)}`] ?? wasi.ERRNO_IO;
    }

    fd_fdstat_get() {
      let stat;
      try {
        stat = fs.fstatSync(this.fd);
      } catch (error) {
        return { ret: HostFd.errno(error), fdstat: null };
      }
      const type = stat.isFile() ? wasi.FILETYPE_REGULAR_FILE
        : stat.isDirectory() ? wasi.FILETYPE_DIRECTORY
        : stat.isCharacterDevice() ? wasi.FILETYPE_CHARACTER_DEVICE
        : stat.isBlockDevice() ? wasi.FILETYPE_BLOCK_DEVICE
        : stat.isSocket() ? wasi.FILETYPE_SOCKET_STREAM
        : wasi.FILETYPE_UNKNOWN;
      const fdstat = new wasi.Fdstat(type, 0);
      // wasi-libc's isatty() is a character device without the right to seek:
      // only a terminal goes without it, or /dev/null would be one.
      fdstat.fs_rights_base = this.rights
        | (tty.isatty(this.fd) ? 0n : BigInt(wasi.RIGHTS_FD_SEEK | wasi.RIGHTS_FD_TELL));
      return { ret: wasi.ERRNO_SUCCESS, fdstat };
    }

    // One read(2), blocking as the descriptor does; the package copies the
    // bytes out at once, so one buffer serves every read.
    fd_read(size) {
      if (this.scratch.length < size) this.scratch = Buffer.alloc(size);
      try {
        const count = fs.readSync(this.fd, this.scratch, 0, size, null);
        return { ret: wasi.ERRNO_SUCCESS, data: this.scratch.subarray(0, count) };
      } catch (error) {
        return { ret: HostFd.errno(error), data: new Uint8Array() };
      }
    }

    fd_write(data) {
      try {
        return { ret: wasi.ERRNO_SUCCESS, nwritten: fs.writeSync(this.fd, data) };
      } catch (error) {
        return { ret: HostFd.errno(error), nwritten: 0 };
      }
    }

    // node has no lseek(2): a file's offset stays where the reads left it.
    fd_seek() {
      let file = false;
      try {
        const stat = fs.fstatSync(this.fd);
        file = stat.isFile() || stat.isBlockDevice();
      } catch (error) {
        return { ret: HostFd.errno(error), offset: 0n };
      }
      return { ret: file ? wasi.ERRNO_NOTSUP : wasi.ERRNO_SPIPE, offset: 0n };
    }
  }

  const shim = new WASI([path.basename(file, '.wasm'), ...args], [], [
    new HostFd(0, wasi.RIGHTS_FD_READ),
    new HostFd(1, wasi.RIGHTS_FD_WRITE),
    new HostFd(2, wasi.RIGHTS_FD_WRITE),
  ], { debug: false }); // left out, debug is on: it logs calls to standard output
  const compiled = new WebAssembly.Module(fs.readFileSync(file));
  const instance = new WebAssembly.Instance(compiled, { wasi_snapshot_preview1: shim.wasiImport });
  try {
    return shim.start(instance);
  } catch (error) {
    if (!(error instanceof WebAssembly.RuntimeError)) throw error;
    // A trap is the module's abort: the status a shell gives an aborted program.
    process.stderr.write(`${path.basename(file)}: ${error.message}\n`);
    return 134;
  }
}

main().then((status) => {
  process.exitCode = status;
});
