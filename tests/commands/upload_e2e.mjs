// The real program uploading from its page to a server that takes the connection and never
// answers: the upload ends with curl's reason instead of holding the program, and no part of
// the URL shows in the process list or in the log meanwhile.
//   ZELVIO_BIN=<path of the zelvio program> node upload_e2e.mjs
// UPLOAD_E2E_LIMIT_SECS sets the program's shortened waits (2 unless given; "shipped" keeps
// the program's own, for a run by hand).
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { App } from '../e2e/app.mjs';
import * as rig from '../e2e/rig.mjs';

const binary = process.env.ZELVIO_BIN ?? path.resolve('build/zelvio');
const limit = process.env.UPLOAD_E2E_LIMIT_SECS ?? '2';
const dir = rig.makeTempDir('zelvio-e2e-upload-');
const home = path.join(dir, 'home');
const tmp = path.join(dir, 'tmp');
for (const d of [home, tmp]) fs.mkdirSync(d, { recursive: true });

// Takes every connection and reads what comes, and never says a word.
async function startSilentServer() {
  const sockets = [];
  const server = net.createServer((socket) => {
    sockets.push(socket);
    socket.on('data', () => {});
    socket.on('error', () => {});
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    port: server.address().port,
    close: () => {
      for (const s of sockets) s.destroy();
      server.close();
    },
  };
}

// The argument lines of every process, and of the program's children alone.
function processArgs(programPid) {
  const all = rig.run('ps', ['-eo', 'ppid=,args=']).stdout.split('\n');
  const children = all.map((l) => l.trim().match(/^(\d+)\s+(.*)$/))
    .filter((m) => m && Number(m[1]) === programPid).map((m) => m[2]);
  return { all, children };
}

async function main() {
  const { display } = await rig.startXvfb(1280, 800);
  const env = {
    ...process.env, DISPLAY: display, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'),
    TMPDIR: tmp, NO_COLOR: '1',
  };
  delete env.ZELVIO_LOG;
  delete env.ZELVIO_UPLOAD_TEST_LIMIT_SECS;
  if (limit !== 'shipped') env.ZELVIO_UPLOAD_TEST_LIMIT_SECS = limit;
  const silent = await startSilentServer();
  try {
    const app = new App(dir, env);
    await app.start(binary);
    const file = path.join(dir, '录屏 1.mp4');
    fs.writeFileSync(file, crypto.randomBytes(64 * 1024));
    const token = `tok-${crypto.randomBytes(8).toString('hex')}`;
    const url = `http://127.0.0.1:${silent.port}/upload/${token}`;

    rig.log(`upload to a server that never answers (waits: ${limit})`);
    const began = Date.now();
    let settled = false;
    const answer = app.page.eval(`window.__ZELVIO_INTERNALS__.invoke('upload_recording',
      ${JSON.stringify({ filePath: file, serverUrl: url })}).then((value) => ({ ok: true, value }),
      (error) => ({ ok: false, error: String(error) }))`).finally(() => { settled = true; });
    const urlParts = [token, '/upload/', `127.0.0.1:${silent.port}`, String(silent.port)];
    let curlSeen = 0;
    while (!settled) {
      const { all, children } = processArgs(app.child.pid);
      for (const line of all) assert.ok(!line.includes(token), `the process list shows ${line}`);
      for (const line of children.filter((l) => /^\S*curl\s/.test(l))) {
        curlSeen += 1;
        for (const part of urlParts) assert.ok(!line.includes(part), `curl's arguments: ${line}`);
      }
      await rig.sleep(100);
    }
    const result = await answer;
    const seconds = ((Date.now() - began) / 1000).toFixed(1);
    rig.log(`answered after ${seconds} s: ${JSON.stringify(result)}`);
    assert.ok(curlSeen > 0, 'curl was never seen running');
    assert.equal(result.ok, false);
    assert.match(result.error, /^上传失败: curl: \(28\) /);

    rig.log('the log names the server by its origin alone');
    await app.waitLog('直传录制文件');
    assert.ok(app.log().includes(`直传录制文件: ${file} → http://127.0.0.1:${silent.port}\n`),
      app.log());
    assert.ok(!app.log().includes(token), 'the token is in the log');
    assert.deepEqual(fs.readdirSync(tmp).filter((f) => f.startsWith('zelvio-upload')), [],
      'the file that held the URL is left behind');

    rig.log('the program goes on');
    assert.equal((await app.hostStatus()).isRecording, false);
  } finally {
    silent.close();
  }
}

await rig.runTest(main, dir);
