// A region drawn with the mouse on a second monitor records that region. Xorg with the dummy
// driver gives real RandR outputs: a 1920x1080 one at the origin and a 1280x720 one right of it.
// The main window is moved onto the second monitor while the monitor select stays on the first,
// the region is dragged there with the real pointer, a window of four coloured quadrants is put
// exactly over the dragged rectangle, and the recording must hold those quadrants where they were
// painted; once at scale 1 and once with the desktop scaled to 200 %. At scale 1 two starts are
// also refused before anything of them exists: one for a region drawn across both monitors, one
// for a monitor switched off after it was chosen.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { App } from './app.mjs';
import * as rig from './rig.mjs';

const binary = process.env.ZELVIO_BIN ?? path.resolve('build/zelvio');
const patternWindow = process.env.ZELVIO_PATTERN_WINDOW
  ?? path.resolve('build/tests/capture/capture_pattern_window');
const dir = rig.makeTempDir('zelvio-monitors-');

const XORG_CONF = `
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 3200 1080
  EndSubSection
EndSection
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
EndSection
`;

async function startDummyXorg() {
  const conf = path.join(dir, 'xorg.conf');
  fs.writeFileSync(conf, XORG_CONF);
  const confDir = path.join(dir, 'xorg.conf.d');
  fs.mkdirSync(confDir);
  const child = rig.track(spawn('Xorg', ['-displayfd', '3', '-config', conf, '-configdir', confDir,
    '-logfile', path.join(dir, 'xorg.log'), '-nolisten', 'tcp', '-noreset', '-novtswitch',
    '-sharevts'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] }), 'Xorg');
  let text = '';
  return new Promise((resolve, reject) => {
    child.stdio[3].on('data', (d) => {
      text += d.toString();
      if (text.includes('\n')) resolve(`:${text.trim()}`);
    });
    child.once('exit', () => reject(new Error(`Xorg ended at start; see ${dir}/xorg.log`)));
    setTimeout(() => reject(new Error('Xorg did not report its display')), 30000);
  });
}

// A plain 4:2:0 encode smears colour edges by a pixel or two; samples stay this far inside.
const INSET = 6;
const QUADRANTS = [[255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 255, 0]];

function firstFrameRgb(file, width, height) {
  const r = rig.run('ffmpeg', ['-v', 'error', '-i', file, '-frames:v', '1', '-f', 'rawvideo',
    '-pix_fmt', 'rgb24', '-'], { encoding: 'buffer', maxBuffer: 64 << 20 });
  if (r.status !== 0) throw new Error(`ffmpeg could not decode ${file}: ${r.stderr}`);
  assert.equal(r.stdout.length, width * height * 3, 'one whole frame decoded');
  return r.stdout;
}

function checkQuadrants(rgb, width, height) {
  const halfW = Math.floor(width / 2);
  const halfH = Math.floor(height / 2);
  const bad = [];
  for (let q = 0; q < 4; q += 1) {
    const x0 = (q % 2) * halfW;
    const y0 = Math.floor(q / 2) * halfH;
    const x1 = q % 2 ? width : halfW;
    const y1 = q < 2 ? halfH : height;
    // The four corners and the centre of each quadrant, inside by INSET.
    const points = [[x0 + INSET, y0 + INSET], [x1 - 1 - INSET, y0 + INSET],
      [x0 + INSET, y1 - 1 - INSET], [x1 - 1 - INSET, y1 - 1 - INSET],
      [Math.floor((x0 + x1) / 2), Math.floor((y0 + y1) / 2)]];
    for (const [x, y] of points) {
      const at = (y * width + x) * 3;
      const got = [rgb[at], rgb[at + 1], rgb[at + 2]];
      if (got.some((v, i) => Math.abs(v - QUADRANTS[q][i]) > 48)) {
        bad.push(`(${x}, ${y}) is ${got} instead of ${QUADRANTS[q]}`);
      }
    }
  }
  assert.deepEqual(bad, [], 'the recorded frame shows the painted quadrants in place');
}

// One run of the program at a scale: the region is dragged in screen pixels, so the page sees it
// divided by the scale, and what records must be the same screen pixels again.
async function recordOnSecondMonitor(baseEnv, x, scale, run, { refusals = false } = {}) {
  const home = path.join(dir, `home-${run}`);
  const config = path.join(dir, `config-${run}`);
  const tmp = path.join(dir, `tmp-${run}`);
  for (const d of [home, config, tmp]) fs.mkdirSync(d, { recursive: true });
  const env = { ...baseEnv, HOME: home, XDG_CONFIG_HOME: config, TMPDIR: tmp };
  if (scale === 1) {
    x('xrdb', '-remove');
  } else {
    const resources = path.join(dir, 'resources');
    fs.writeFileSync(resources, `Xft.dpi: ${96 * scale}\n`);
    x('xrdb', '-nocpp', '-load', resources);
  }

  const app = new App(dir, env);
  app.runs = run - 1;
  await app.start(binary);
  const monitors = await app.page.eval(`window.__ZELVIO_INTERNALS__.invoke('list_monitors', {})`);
  rig.log(`scale ${scale}, monitors:`, JSON.stringify(monitors));
  assert.deepEqual(monitors.map(({ x: mx, y, width, height }) => [mx, y, width, height]),
    [[0, 0, 1920, 1080], [1920, 0, 1280, 720]].map((r) => r.map((v) => v / scale)));

  // Onto the second monitor, as a user would drag it there.
  await moveWindow(app, x, 2120, 0);

  assert.equal(await app.ui(`value('显示器')`), '0', 'the select starts on the first monitor');
  // 200 x 160 screen pixels from (2250, 300), 330 pixels into the second monitor.
  const drag = { x: 2250, y: 300, w: 200, h: 160 };
  await dragRegion(app, x, drag);
  // The view reads the window's place through the host before the select follows.
  const shownAfterDrag = await rig.waitFor('the select to follow the region',
    async () => ((await app.ui(`value('显示器')`)) === '1' ? '1' : null), { timeoutMs: 5000 })
    .catch(() => app.ui(`value('显示器')`));
  rig.log('region row:', await app.page.eval(`document.querySelector('.region-text').textContent`),
    '| monitor select after the drag:', shownAfterDrag);

  // The pattern goes over the dragged rectangle only now: the drag had to reach the page.
  const pattern = rig.track(spawn(patternWindow, [`${drag.x}`, `${drag.y}`, `${drag.w}`, `${drag.h}`],
    { env, stdio: ['ignore', 'pipe', 'inherit'] }), 'pattern window');
  await new Promise((resolve, reject) => {
    pattern.stdout.on('data', (d) => { if (d.toString().includes('ready')) resolve(); });
    pattern.once('exit', () => reject(new Error('the pattern window did not start')));
  });

  await app.click('开始录制');
  await app.waitStatus('录制中');
  await rig.sleep(1500);
  await app.click('停止');
  await rig.waitFor('the GIF dialog or a failed stop', async () =>
    (await app.ui(`has('导出 GIF')`)) || (await app.ui('alerts()')).some((a) => a.startsWith('停止录制失败')),
  { timeoutMs: 120000 });

  const saved = JSON.parse(fs.readFileSync(path.join(config, 'zelvio', 'config.json'), 'utf8'));
  const grabFailures = app.logLines().filter((l) => l.includes('帧采集失败'));
  rig.log('capture_region sent:', JSON.stringify(saved.capture_region), 'monitor_id', saved.monitor_id,
    '| failed grabs:', grabFailures.length, grabFailures[0] ?? '', '| alerts:', JSON.stringify(await app.ui('alerts()')));
  assert.deepEqual(grabFailures.slice(0, 3), [], 'every frame was grabbed');
  assert.deepEqual(await app.ui('alerts()'), []);
  assert.equal(shownAfterDrag, '1', 'the select shows the monitor the region was drawn on');
  assert.deepEqual(saved.capture_region, [drag.x - 1920, drag.y, drag.w, drag.h]);
  assert.equal(saved.monitor_id, 1);

  const folder = path.join(home, 'Desktop', 'Kavrel');
  const [video] = fs.readdirSync(folder).filter((f) => f.endsWith('.mp4')).map((f) => path.join(folder, f));
  assert.ok(video, `an MP4 in ${folder}`);
  const [v] = rig.ffprobe(video).streams.filter((s) => s.codec_type === 'video');
  rig.log('recorded:', `${v.width}x${v.height}`);
  assert.equal(`${v.width}x${v.height}`, `${drag.w}x${drag.h}`);
  checkQuadrants(firstFrameRgb(video, v.width, v.height), v.width, v.height);

  if (refusals) await refusedStarts(app, x, tmp);

  await rig.stopProcess(pattern);
  await rig.stopProcess(app.child);
  app.page.close();
}

async function moveWindow(app, x, left, top) {
  const [win] = x('xdotool', 'search', '--onlyvisible', '--name', '^Kavrel Zelvio$').trim().split('\n');
  assert.ok(win, 'the main window is on the screen');
  x('xdotool', 'windowmove', '--sync', win, `${left}`, `${top}`);
  await rig.waitFor('the window at its new place', async () => {
    const p = await app.page.eval(
      `window.__ZELVIO_INTERNALS__.invoke('plugin:window|inner_position', { label: 'main' })`);
    return p.x === left && p.y === top;
  }, { timeoutMs: 10000 });
}

// Drags the region with the real pointer, in screen pixels, and waits for the overlay to close.
async function dragRegion(app, x, drag) {
  await app.click('框选区域');
  await rig.waitFor('the region overlay', () => app.page.eval(`!!document.querySelector('.region-overlay')`));
  x('xdotool', 'mousemove', '--sync', `${drag.x}`, `${drag.y}`);
  x('xdotool', 'mousedown', '1');
  for (const f of [0.25, 0.5, 0.75, 1]) {
    x('xdotool', 'mousemove', '--sync', `${drag.x + Math.round(drag.w * f)}`,
      `${drag.y + Math.round(drag.h * f)}`);
  }
  x('xdotool', 'mouseup', '1');
  await rig.waitFor('the overlay to close', async () =>
    !(await app.page.eval(`!!document.querySelector('.region-overlay')`)));
}

// Every file and folder under `root`, as paths relative to it.
function tree(root) {
  return fs.readdirSync(root, { recursive: true }).map(String).sort();
}

function recordingThreads(pid) {
  return fs.readdirSync(`/proc/${pid}/task`).map((t) => {
    try { return fs.readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim(); } catch { return ''; }
  }).filter((name) => name === 'zelvio-capture' || name === 'zelvio-audio');
}

// A start the program must refuse: clicks "开始录制" and answers what the start left behind.
async function refusedStart(app, tmp) {
  const before = tree(tmp);
  const alertsBefore = (await app.ui('alerts()')).length;
  await app.page.eval(`window.__started = 0`);
  await app.click('开始录制');
  await rig.waitFor('an answer to the start', async () =>
    (await app.ui('alerts()')).length > alertsBefore || (await app.hostStatus()).isRecording,
  { timeoutMs: 15000 });
  // Long enough for an event of a start that did go through to arrive.
  await rig.sleep(700);
  const seen = {
    alert: (await app.ui('alerts()'))[alertsBefore] ?? null,
    recording: (await app.hostStatus()).isRecording,
    started: await app.page.eval(`window.__started`),
    made: tree(tmp).filter((f) => !before.includes(f)),
    threads: recordingThreads(app.child.pid),
  };
  rig.log('refused start?', JSON.stringify(seen));
  if (seen.recording) {
    // Stop what the start began, so the next case finds the recorder idle.
    await app.click('停止');
    await rig.waitFor('the stop', async () => !(await app.hostStatus()).isRecording, { timeoutMs: 120000 });
    await app.page.eval(`document.querySelector('.modal-layer')?.click()`);
  }
  return seen;
}

function assertNothingLeft(seen, alert) {
  assert.deepEqual(seen, { alert, recording: false, started: 0, made: [], threads: [] });
}

async function refusedStarts(app, x, tmp) {
  await app.page.eval(`(async () => {
    const bridge = window.__ZELVIO_INTERNALS__;
    window.__started = 0;
    bridge.addListener('recording-started', () => { window.__started += 1; });
    await bridge.invoke('plugin:event|listen', { event: 'recording-started' });
    return true;
  })()`);
  await app.page.eval(`document.querySelector('.modal-layer')?.click()`);

  rig.log('a region across both monitors');
  await moveWindow(app, x, 1700, 0);
  await dragRegion(app, x, { x: 1800, y: 300, w: 250, h: 160 });
  assertNothingLeft(await refusedStart(app, tmp),
    '开始录制失败: 录制区域跨越了多个显示器，请在一个显示器内框选');

  rig.log('a monitor switched off after it was chosen');
  await app.set('采集模式', 'fullscreen');
  assert.equal(await app.set('显示器', '1'), '1');
  x('xrandr', '--output', 'DUMMY1', '--off');
  await rig.waitFor('one monitor left', async () => (await app.page.eval(
    `window.__ZELVIO_INTERNALS__.invoke('list_monitors', {})`)).length === 1);
  assertNothingLeft(await refusedStart(app, tmp), '开始录制失败: 显示器 #1 不存在');

  rig.log('a later start records');
  assert.equal(await app.set('显示器', '0'), '0');
  await app.click('开始录制');
  await app.waitStatus('录制中');
  assert.equal(await app.page.eval(`window.__started`), 1);
  await rig.sleep(1000);
  await app.click('停止');
  await rig.waitFor('the GIF dialog', () => app.ui(`has('导出 GIF')`), { timeoutMs: 120000 });
  x('xrandr', '--output', 'DUMMY1', '--mode', '1280x720', '--pos', '1920x0');
}

async function main() {
  const display = await startDummyXorg();
  const env = { ...process.env, DISPLAY: display, NO_COLOR: '1' };
  delete env.ZELVIO_LOG;
  const x = (...args) => {
    const r = rig.run(args[0], args.slice(1), { env });
    if (r.status !== 0) throw new Error(`${args.join(' ')}: ${r.stderr}`);
    return r.stdout;
  };
  x('xrandr', '--output', 'DUMMY0', '--mode', '1920x1080', '--pos', '0x0');
  x('xrandr', '--addmode', 'DUMMY1', '1280x720');
  x('xrandr', '--output', 'DUMMY1', '--mode', '1280x720', '--pos', '1920x0');
  rig.log(x('xrandr', '--listmonitors').trim().replace(/\n/g, ' | '));
  await rig.startTrayHost(env);
  const pulse = await rig.startPulse(dir);
  env.PULSE_SERVER = pulse.server;

  await recordOnSecondMonitor(env, x, 1, 1, { refusals: true });
  // Xft.dpi 192: the toolkit and the monitor list both count in halves of screen pixels.
  await recordOnSecondMonitor(env, x, 2, 2);
}

await rig.runTest(main, dir);
