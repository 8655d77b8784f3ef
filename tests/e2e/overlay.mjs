// The drawing overlay on a real X screen, started from the recorder view like a user would:
// without a compositing manager it must stay away (a translucent window would come out black
// over the whole screen and in the recording); with xcompmgr running it covers the screen and
// the desktop shows through it. Pixels of a coloured root window are read on screen with
// ffmpeg's x11grab and in the recorded file with ffmpeg.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { App } from './app.mjs';
import * as rig from './rig.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const binary = process.env.ZELVIO_BIN ?? path.resolve('build/zelvio');
const dir = rig.makeTempDir('zelvio-overlay-e2e-');
const home = path.join(dir, 'home');
const config = path.join(dir, 'config');
const tmp = path.join(dir, 'tmp');
for (const d of [home, config, tmp]) fs.mkdirSync(d, { recursive: true });
const output = path.join(home, 'Desktop', 'Kavrel');

const WIDTH = 1280;
const HEIGHT = 720;
const DESKTOP = [32, 80, 208];
const DESKTOP_HEX = `#${DESKTOP.map((c) => c.toString(16).padStart(2, '0')).join('')}`;
// Away from the main window (centred, 480 px wide) and from the overlay's toolbar.
const PROBE = { x: 200, y: 200 };
// Inside the overlay's toolbar: centred, its lower edge 24 px above the screen's.
const TOOLBAR = { x: WIDTH / 2, y: HEIGHT - 24 - 8 };
const NO_COMPOSITOR = '显示标注窗口失败:';

let display;
let env;

function rgbOf(buffer, what) {
  assert.equal(buffer.length, 3, `one RGB pixel of ${what}`);
  return [...buffer];
}

function screenPixel({ x, y }) {
  const r = rig.run('ffmpeg', ['-v', 'error', '-f', 'x11grab', '-draw_mouse', '0',
    '-video_size', '1x1', '-i', `${display}+${x},${y}`, '-frames:v', '1',
    '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1'], { env, encoding: 'buffer' });
  assert.equal(r.status, 0, `x11grab failed: ${r.stderr}`);
  return rgbOf(r.stdout, `the screen at ${x},${y}`);
}

// A frame from the middle of the file: well after the overlay would have been shown.
function filePixel(file, { x, y }) {
  const duration = Number(rig.ffprobe(file).format.duration);
  const r = rig.run('ffmpeg', ['-v', 'error', '-ss', String(duration / 2), '-i', file,
    '-frames:v', '1', '-vf', `format=rgb24,crop=1:1:${x}:${y}`, '-f', 'rawvideo', '-pix_fmt', 'rgb24',
    'pipe:1'], { encoding: 'buffer' });
  assert.equal(r.status, 0, `frame extraction failed: ${r.stderr}`);
  return rgbOf(r.stdout, `${path.basename(file)} at ${x},${y}`);
}

// The encoder's colour conversion moves a flat colour by a few steps at most.
function isDesktop(rgb) {
  return rgb.every((c, i) => Math.abs(c - DESKTOP[i]) <= 16);
}

function assertDesktop(rgb, where) {
  assert.ok(isDesktop(rgb), `${where} shows the desktop ${DESKTOP} but reads ${rgb}`);
}

function mp4s() {
  return (fs.existsSync(output) ? fs.readdirSync(output) : [])
    .filter((f) => f.endsWith('.mp4')).sort().map((f) => path.join(output, f));
}

function overlay(app, query) {
  return app.page.eval(`window.__ZELVIO_INTERNALS__.invoke('plugin:window|${query}',
    { label: 'annotation' }).then((value) => ({ ok: true, value }),
    (error) => ({ ok: false, error: String(error) }))`);
}

async function overlayValue(app, query) {
  const r = await overlay(app, query);
  assert.ok(r.ok, `${query} of the overlay failed: ${r.error}`);
  return r.value;
}

const failedShows = (app) => app.page.console.filter((l) => l.startsWith(NO_COMPOSITOR));
const hostWarnings = (app) => app.log().split('\n')
  .filter((l) => / WARN zelvio_lib: /.test(l) && l.includes('合成管理器'));

// One recording from the recorder view; answers the new file once the GIF dialog is up.
async function record(app, whileRecording) {
  const before = mp4s().length;
  await app.click('开始录制');
  await app.waitStatus('录制中');
  await whileRecording();
  await app.click('停止');
  await rig.waitFor('the GIF dialog', () => app.ui(`has('导出 GIF')`), { timeoutMs: 120000 });
  await app.click('取消');
  const files = mp4s();
  assert.equal(files.length, before + 1, 'one new recording');
  return files[files.length - 1];
}

// "WxH+X+Y" of every mapped window of the program, as the X server has them.
function mappedGeometries() {
  const ids = rig.run('xdotool', ['search', '--onlyvisible', '--class', '^zelvio$'], { env })
    .stdout.split('\n').filter(Boolean);
  return ids.map((id) => {
    const g = rig.run('xdotool', ['getwindowgeometry', '--shell', id], { env }).stdout;
    const v = Object.fromEntries(g.split('\n').filter(Boolean).map((l) => l.split('=')));
    return `${v.WIDTH}x${v.HEIGHT}+${v.X}+${v.Y}`;
  });
}

async function startCompositor() {
  const child = rig.track(spawn('xcompmgr', [], { env, stdio: 'ignore' }), 'xcompmgr');
  // xcompmgr names the window that holds its selection after itself.
  await rig.waitFor('xcompmgr to take the screen', () =>
    rig.run('xwininfo', ['-root', '-tree'], { env }).stdout.includes('"xcompmgr"'),
  { timeoutMs: 15000 });
  return child;
}

async function main() {
  ({ display } = await rig.startXvfb(WIDTH, HEIGHT));
  env = {
    ...process.env, DISPLAY: display, HOME: home, XDG_CONFIG_HOME: config, TMPDIR: tmp,
    NO_COLOR: '1', ZELVIO_LOG: 'zelvio=info',
  };
  delete env.PULSE_SERVER;
  const painted = rig.run('python3', [path.join(here, 'paint_root.py'), DESKTOP_HEX], { env });
  assert.equal(painted.status, 0, `painting the desktop failed: ${painted.stderr}`);
  assertDesktop(screenPixel(PROBE), 'the bare screen');

  const app = new App(dir, env);
  await app.start(binary);
  // No sound server here: the overlay is what is under test.
  for (const box of ['系统声音', '麦克风']) {
    await app.page.eval(`(() => { const i = [...document.querySelectorAll('label')]
      .find((l) => l.textContent.trim() === ${JSON.stringify(box)})?.querySelector('input');
      if (i && i.checked) i.click(); return true; })()`);
  }

  rig.log('no compositing manager: the overlay is refused, the recording shows the desktop');
  let onScreen;
  const bare = await record(app, async () => {
    await rig.waitFor('the overlay to be refused or shown', async () =>
      failedShows(app).length > 0 || overlayValue(app, 'is_visible'));
    await rig.sleep(2500);
    onScreen = screenPixel(PROBE);
  });
  const inFile = filePixel(bare, PROBE);
  rig.log(`without compositor: screen ${onScreen}, file ${inFile}`);
  assertDesktop(onScreen, 'the screen while recording');
  assertDesktop(inFile, 'the recording');
  const [refusal] = failedShows(app);
  assert.ok(refusal, `the page logged "${NO_COMPOSITOR}"`);
  assert.match(refusal, /合成管理器/, `the page's log says why: ${refusal}`);
  assert.equal(await overlayValue(app, 'is_visible'), false, 'the overlay stays hidden');
  assert.ok(!mappedGeometries().includes(`${WIDTH}x${HEIGHT}+0+0`), 'nothing covers the screen');
  assert.equal(hostWarnings(app).length, 1, 'one host warning');
  assert.deepEqual(await app.ui('alerts()'), [], 'no alert: the recording ran as usual');

  rig.log('xcompmgr started: the overlay covers the screen and the desktop shows through');
  const compositor = await startCompositor();
  let composited;
  let toolbar;
  const shown = await record(app, async () => {
    await rig.waitFor('the overlay to be shown', () => overlayValue(app, 'is_visible'));
    assert.equal(await overlayValue(app, 'is_fullscreen'), true, 'the overlay is full-screen');
    assert.deepEqual(await overlayValue(app, 'inner_size'), { width: WIDTH, height: HEIGHT });
    assert.ok(mappedGeometries().includes(`${WIDTH}x${HEIGHT}+0+0`),
      `a window of the program covers the screen: ${mappedGeometries()}`);
    // The toolbar is drawn once the compositor has the window's first frame.
    await rig.waitFor('the overlay on screen', () => !isDesktop(screenPixel(TOOLBAR)),
      { timeoutMs: 30000 });
    await rig.sleep(2000);
    composited = screenPixel(PROBE);
    toolbar = screenPixel(TOOLBAR);
  });
  const composedFile = filePixel(shown, PROBE);
  rig.log(`with xcompmgr: screen ${composited}, file ${composedFile}, toolbar ${toolbar}`);
  assertDesktop(composited, 'the screen through the overlay');
  assertDesktop(composedFile, 'the recording through the overlay');
  assert.equal(failedShows(app).length, 1, 'no further refusal');
  assert.equal(await overlayValue(app, 'is_visible'), false, 'the stop hides the overlay');

  rig.log('the compositing manager gone again: showing the overlay is refused anew');
  await rig.stopProcess(compositor);
  const refused = await overlay(app, 'show');
  assert.equal(refused.ok, false, 'show is refused');
  assert.match(refused.error, /合成管理器/);
  assert.equal(await overlayValue(app, 'is_visible'), false);
  assert.equal(hostWarnings(app).length, 2, 'one host warning per refusal');
  assertDesktop(screenPixel(PROBE), 'the screen after the refusal');
}

await rig.runTest(main, dir);
