// Hostile requests from a page reach the real program and change nothing: the real program
// under Xvfb, driven over the DevTools protocol.
//   - paths holding a NUL byte are refused by every file command and the folder dialog, and
//     nothing is created where the text before the NUL points;
//   - a link planted as the last component of a write target is not followed;
//   - requests nested far deeper than any page sends are refused, and the program goes on
//     answering.
//   node bad_input_e2e.mjs <path of the zelvio program>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { App, invoke } from '../e2e/app.mjs';
import * as rig from '../e2e/rig.mjs';

const program = process.argv[2];
const dir = rig.makeTempDir('zelvio-bad-input-e2e-');
const home = path.join(dir, 'home');
const configDir = path.join(home, '.config', 'com.qvtd.zelvio');
const dataDir = path.join(home, '.local', 'share', 'com.qvtd.zelvio');
for (const d of [home, configDir, dataDir, path.join(dir, 'tmp')]) fs.mkdirSync(d, { recursive: true });
const NUL_ERROR = '路径无效: 含有空字符';
const DEPTH = 100000;

const marked = () => rig.markedPrograms(program, dir);

// The page's own channel end stringifies its arguments, which a page script need not do: this
// one hands the bridge a text as it is. It opens a second channel on the page's transport.
const RAW_CHANNEL = `window.__raw || (window.__raw = new Promise((resolve) => {
  new QWebChannel(qt.webChannelTransport, (channel) => {
    const host = channel.objects.zelvioBridge;
    const waiting = new Map();
    let next = 1000000;
    host.answered.connect((id, ok, json) => {
      const done = waiting.get(id);
      if (done) { waiting.delete(id); done({ ok, answer: json }); }
    });
    resolve((cmd, text) => new Promise((done) => {
      const id = next++;
      waiting.set(id, done);
      host.invoke(id, cmd, text);
    }));
  });
})), true`;

// A program that ends instead of answering fails the test at once.
let programExit;

function raw(page, cmd, textExpression) {
  return Promise.race([
    page.eval(`window.__raw.then((send) => send(${JSON.stringify(cmd)}, ${textExpression}))`),
    programExit.then(({ code, signal }) => {
      throw new Error(`the program ended (status ${code}, signal ${signal}) on ${cmd}`);
    }),
  ]);
}

const nested = (inner) => `'['.repeat(${DEPTH}) + ${inner} + ']'.repeat(${DEPTH})`;

async function nulPaths(app) {
  // From <home>/x back up to the root and down into the configuration folder: checked whole,
  // it lies in the scope; cut at the NUL, it is <home>/x.
  const ups = '../'.repeat(home.split(path.sep).length);
  const sneaky = (name) => `${home}/x\u0000/${ups}${home.slice(1)}/.config/com.qvtd.zelvio/${name}`;
  const cases = [
    ['plugin:fs|write_file', { path: sneaky('y'), data: [120] }],
    ['plugin:fs|write_file', { path: sneaky('y'), data: 'x', options: { append: true } }],
    ['plugin:fs|mkdir', { path: sneaky('d') }],
    ['plugin:fs|mkdir', { path: sneaky('d'), options: { recursive: true } }],
    ['plugin:fs|exists', { path: sneaky('y') }],
    ['plugin:fs|read_file', { path: sneaky('y') }],
    ['plugin:fs|read_text_file', { path: sneaky('y') }],
    ['plugin:fs|read_dir', { path: sneaky('') }],
  ];
  for (const [cmd, args] of cases) {
    const r = await invoke(app.page, cmd, args);
    rig.log(`${cmd} ${JSON.stringify(args.options ?? {})}: ${JSON.stringify(r)}`);
    assert.equal(r.ok, false, `${cmd} answered ${JSON.stringify(r.value)}`);
    assert.ok(r.error.includes(NUL_ERROR), r.error);
    assert.equal(fs.existsSync(path.join(home, 'x')), false, `${cmd} created <home>/x`);
    assert.deepEqual(fs.readdirSync(configDir), [], `${cmd} wrote into the configuration folder`);
  }

  rig.log('the folder dialog refuses such a default path and opens nothing');
  const dialog = await invoke(app.page, 'plugin:dialog|open',
    { options: { directory: true, title: 'nul', defaultPath: `${home}/x\u0000/../tmp` } });
  assert.deepEqual(dialog, { ok: false, error: NUL_ERROR });

  rig.log('a link as the last component of a write target is not followed');
  const target = path.join(dataDir, 'target.txt');
  fs.writeFileSync(target, 'kept');
  fs.symlinkSync(target, path.join(dataDir, 'link.txt'));
  const r = await invoke(app.page, 'plugin:fs|write_file',
    { path: path.join(dataDir, 'link.txt'), data: [1, 2, 3] });
  rig.log(`write through the link: ${JSON.stringify(r)}`);
  assert.equal(r.ok, false);
  assert.equal(fs.readFileSync(target, 'utf8'), 'kept');
  assert.ok(fs.lstatSync(path.join(dataDir, 'link.txt')).isSymbolicLink());
}

async function deepRequests(app) {
  await app.page.eval(RAW_CHANNEL);
  rig.log('the raw channel answers an ordinary request');
  const plain = await raw(app.page, 'get_recording_status', "'{}'");
  assert.equal(plain.ok, true, plain.answer);

  for (const [cmd, text] of [
    ['get_config', `'{"a":' + ${nested("''")} + '}'`],
    ['plugin:event|emit', `'{"event":"deep","payload":' + ${nested("''")} + '}'`],
    ['save_config', `'{"config":{"output_dir":' + ${nested("'\"x\"'")} + '}}'`],
    ['get_config', `'{"a":' + '{"b":'.repeat(${DEPTH}) + '1' + '}'.repeat(${DEPTH}) + '}'`],
  ]) {
    const r = await raw(app.page, cmd, text);
    rig.log(`${cmd} with ${DEPTH} levels: ${JSON.stringify(r)}`);
    assert.equal(r.ok, false);
    assert.match(JSON.parse(r.answer), /nested/);
    assert.equal(app.child.exitCode, null, 'the program ended');
    const later = await raw(app.page, 'get_recording_status', "'{}'");
    assert.equal(later.ok, true, 'a later command went unanswered');
  }

  rig.log('a channel message nested as deep is survived');
  await app.page.eval(`qt.webChannelTransport.send('{"type":6,"object":"zelvioBridge","args":'
    + ${nested("''")} + '}'), true`);
  const after = await raw(app.page, 'get_recording_status', "'{}'");
  assert.equal(after.ok, true);
  assert.equal(app.child.exitCode, null, 'the program ended');
}

async function main() {
  const { display } = await rig.startXvfb(640, 480);
  const env = {
    ...process.env, DISPLAY: display, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'), TMPDIR: path.join(dir, 'tmp'),
    NO_COLOR: '1', QT_QPA_PLATFORM: 'xcb', ZELVIO_TEST_MARK: dir,
  };
  delete env.ZELVIO_LOG;
  const app = new App(dir, env);
  await app.start(program);
  programExit = app.exit;
  await nulPaths(app);
  await deepRequests(app);
  app.page.eval(`window.__ZELVIO_INTERNALS__.invoke('plugin:process|exit', { code: 0 })`)
    .catch(() => {});
  assert.equal((await app.waitExit()).code, 0);
}

await rig.runTest(main, dir, {
  cleanUp: () => {
    for (const pid of marked()) {
      try { process.kill(pid, 'SIGKILL'); } catch {}
    }
  },
});
