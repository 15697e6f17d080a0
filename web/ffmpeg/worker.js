/// <reference lib="webworker" />
// The FFmpeg WebAssembly worker (from @ffmpeg/ffmpeg 0.12.15, dist/esm/worker.js) with its two
// imports folded in. Two changes: there is no default core address (the core is loaded only from
// the address the application passes, which is always its own origin), and every run gives back
// the C stack it leaves behind (see `runInCore`).
const FFMessageType = {
  LOAD: 'LOAD',
  EXEC: 'EXEC',
  FFPROBE: 'FFPROBE',
  WRITE_FILE: 'WRITE_FILE',
  READ_FILE: 'READ_FILE',
  DELETE_FILE: 'DELETE_FILE',
  RENAME: 'RENAME',
  CREATE_DIR: 'CREATE_DIR',
  LIST_DIR: 'LIST_DIR',
  DELETE_DIR: 'DELETE_DIR',
  ERROR: 'ERROR',
  PROGRESS: 'PROGRESS',
  LOG: 'LOG',
  MOUNT: 'MOUNT',
  UNMOUNT: 'UNMOUNT',
};
const ERROR_UNKNOWN_MESSAGE_TYPE = new Error('unknown message type');
const ERROR_NOT_LOADED = new Error('ffmpeg is not loaded');
const ERROR_NO_CORE_URL = new Error('no core URL was given');
const ERROR_IMPORT_FAILURE = new Error('failed to import ffmpeg-core.js');
const ERROR_NO_STACK = new Error('the core does not name its stack functions');

let ffmpeg;
let stack;

// The core's own stack functions. It does not export them by name: its glue code reads them from
// the module's minified exports, which is where their names are found.
const stackFunctions = (core) => {
  const glue = String(self.createFFmpegCore);
  const exportName = (name) => new RegExp(`var ${name}=function\\(\\)\\{return\\(${name}=Module\\["asm"\\]\\["(\\w+)"\\]\\)`).exec(glue)?.[1];
  const save = core.asm?.[exportName('stackSave')];
  const restore = core.asm?.[exportName('stackRestore')];
  if (typeof save !== 'function' || typeof restore !== 'function') throw ERROR_NO_STACK;
  return { save, restore };
};

const load = async ({ coreURL, wasmURL, workerURL }) => {
  const first = !ffmpeg;
  if (!coreURL) throw ERROR_NO_CORE_URL;
  // A module worker has no importScripts; the core is an ES module.
  self.createFFmpegCore = (await import(/* @vite-ignore */ coreURL)).default;
  if (!self.createFFmpegCore) throw ERROR_IMPORT_FAILURE;
  const wasm = wasmURL ? wasmURL : coreURL.replace(/.js$/g, '.wasm');
  const worker = workerURL ? workerURL : coreURL.replace(/.js$/g, '.worker.js');
  const core = await self.createFFmpegCore({
    // The core reads the addresses of its module from the fragment of its own address.
    mainScriptUrlOrBlob: `${coreURL}#${btoa(JSON.stringify({ wasmURL: wasm, workerURL: worker }))}`,
  });
  stack = stackFunctions(core);
  ffmpeg = core;
  ffmpeg.setLogger((data) => self.postMessage({ type: FFMessageType.LOG, data }));
  ffmpeg.setProgress((data) => self.postMessage({ type: FFMessageType.PROGRESS, data }));
  return first;
};

// Every run of this core ends through abort(), which unwinds out of the C code without giving
// back the stack its frames took (a few hundred bytes a run). The stack is 64 KiB, so after some
// dozens of runs it would grow into the program's data and a later run would fail with an
// out-of-bounds access; the stack pointer is put back where it was before each run.
const runInCore = (run, { args, timeout = -1 }) => {
  ffmpeg.setTimeout(timeout);
  const top = stack.save();
  try {
    run(...args);
  } finally {
    stack.restore(top);
  }
  const ret = ffmpeg.ret;
  ffmpeg.reset();
  return ret;
};

const exec = (data) => runInCore(ffmpeg.exec, data);

const ffprobe = (data) => runInCore(ffmpeg.ffprobe, data);

const writeFile = ({ path, data }) => {
  ffmpeg.FS.writeFile(path, data);
  return true;
};

const readFile = ({ path, encoding }) => ffmpeg.FS.readFile(path, { encoding });

const deleteFile = ({ path }) => {
  ffmpeg.FS.unlink(path);
  return true;
};

const rename = ({ oldPath, newPath }) => {
  ffmpeg.FS.rename(oldPath, newPath);
  return true;
};

const createDir = ({ path }) => {
  ffmpeg.FS.mkdir(path);
  return true;
};

const listDir = ({ path }) => {
  const names = ffmpeg.FS.readdir(path);
  const nodes = [];
  for (const name of names) {
    const stat = ffmpeg.FS.stat(`${path}/${name}`);
    nodes.push({ name, isDir: ffmpeg.FS.isDir(stat.mode) });
  }
  return nodes;
};

const deleteDir = ({ path }) => {
  ffmpeg.FS.rmdir(path);
  return true;
};

const mount = ({ fsType, options, mountPoint }) => {
  const fs = ffmpeg.FS.filesystems[fsType];
  if (!fs) return false;
  ffmpeg.FS.mount(fs, options, mountPoint);
  return true;
};

const unmount = ({ mountPoint }) => {
  ffmpeg.FS.unmount(mountPoint);
  return true;
};

self.onmessage = async ({ data: { id, type, data: _data } }) => {
  const trans = [];
  let data;
  try {
    if (type !== FFMessageType.LOAD && !ffmpeg) throw ERROR_NOT_LOADED;
    switch (type) {
      case FFMessageType.LOAD:
        data = await load(_data ?? {});
        break;
      case FFMessageType.EXEC:
        data = exec(_data);
        break;
      case FFMessageType.FFPROBE:
        data = ffprobe(_data);
        break;
      case FFMessageType.WRITE_FILE:
        data = writeFile(_data);
        break;
      case FFMessageType.READ_FILE:
        data = readFile(_data);
        break;
      case FFMessageType.DELETE_FILE:
        data = deleteFile(_data);
        break;
      case FFMessageType.RENAME:
        data = rename(_data);
        break;
      case FFMessageType.CREATE_DIR:
        data = createDir(_data);
        break;
      case FFMessageType.LIST_DIR:
        data = listDir(_data);
        break;
      case FFMessageType.DELETE_DIR:
        data = deleteDir(_data);
        break;
      case FFMessageType.MOUNT:
        data = mount(_data);
        break;
      case FFMessageType.UNMOUNT:
        data = unmount(_data);
        break;
      default:
        throw ERROR_UNKNOWN_MESSAGE_TYPE;
    }
  } catch (e) {
    self.postMessage({ id, type: FFMessageType.ERROR, data: e.toString() });
    return;
  }
  if (data instanceof Uint8Array) trans.push(data.buffer);
  self.postMessage({ id, type, data }, trans);
};
export {};
