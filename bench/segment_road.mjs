// A long recording through the real program with short segments: how much of the recorded
// time reaches the files, whether every file has its sound, and the frame rate while a segment
// is being encoded. Prints figures; asserts nothing.
//
//   node bench/segment_road.mjs [seconds=150] [segment minutes=1|default] [width=1920] [height=1080]
//
// ZELVIO_BIN names the program (default build/zelvio). TMPFS_MB, when set (as root), puts the
// temporary folder on a tmpfs of that many megabytes. DISK_GB, when set (as root), puts the
// temporary folder and the output folder together on an ext4 file system of that many
// gigabytes in a loop device, as on a desktop whose one disk holds both. MOVING=1 plays a
// moving test picture full screen (ffplay), so frames and segment files are of a real size.
// A segment length of "default" keeps the settings as they come. SEGROAD_LOG names a file for
// the program's log.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { App } from '../tests/e2e/app.mjs';
import * as rig from '../tests/e2e/rig.mjs';

const seconds = Number(process.argv[2] ?? 150);
const segmentMin = String(process.argv[3] ?? 1);
const width = Number(process.argv[4] ?? 1920);
const height = Number(process.argv[5] ?? 1080);
const binary = process.env.ZELVIO_BIN ?? path.resolve('build/zelvio');

const dir = rig.makeTempDir('zelvio-segroad-');
const diskGb = process.env.DISK_GB;
const diskImage = path.join(dir, 'disk.img');
const disk = path.join(dir, 'disk');
if (diskGb) {
  fs.mkdirSync(disk);
  const steps = [['truncate', ['-s', `${diskGb}G`, diskImage]], ['mkfs.ext4', ['-q', '-F', diskImage]],
    ['mount', ['-o', 'loop', diskImage, disk]]];
  for (const [cmd, args] of steps) {
    const r = rig.run(cmd, args);
    if (r.status !== 0) throw new Error(`${cmd} failed: ${r.stderr}`);
  }
}
const base = diskGb ? disk : dir;
const home = path.join(base, 'home');
const config = path.join(dir, 'config');
const tmp = path.join(base, 'tmp');
for (const d of [home, config, tmp]) fs.mkdirSync(d, { recursive: true });
const tmpfsMb = process.env.TMPFS_MB;
if (tmpfsMb && rig.run('mount', ['-t', 'tmpfs', '-o', `size=${tmpfsMb}m,mode=1777`, 'tmpfs', tmp]).status !== 0) {
  throw new Error('could not mount the tmpfs');
}

function freeGb(where) {
  const r = rig.run('df', ['-B1', '--output=avail', where]);
  return Number(r.stdout.trim().split('\n').pop()) / 1e9;
}

// Frames a file really holds, by decoding it: a file that does not play fails here.
function decodedFrames(file) {
  const r = rig.run('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0',
    '-show_entries', 'stream=nb_read_frames', '-of', 'csv=p=0', file]);
  return r.status === 0 ? Number(r.stdout.trim()) : null;
}

function bmpFilesUnder(root) {
  let n = 0;
  for (const entry of fs.readdirSync(root, { withFileTypes: true, recursive: true })) {
    if (entry.isFile() && entry.name.endsWith('.bmp')) n += 1;
  }
  return n;
}

function probe(file) {
  let p;
  try {
    p = rig.ffprobe(file);
  } catch {
    return { video: 0, frames: 0, audio: null };
  }
  const of = (type) => p.streams.find((s) => s.codec_type === type);
  return {
    video: Number(of('video')?.duration ?? 0),
    frames: Number(of('video')?.nb_frames ?? 0),
    audio: of('audio') ? Number(of('audio').duration) : null,
  };
}

// Frames per second over [from, to] from the arrival times of the progress events.
function rateBetween(times, from, to) {
  const n = times.filter((t) => t >= from && t <= to).length;
  return to > from ? n / ((to - from) / 1000) : 0;
}

async function main() {
  const { display } = await rig.startXvfb(width, height);
  const env = {
    ...process.env, DISPLAY: display, HOME: home, XDG_CONFIG_HOME: config, TMPDIR: tmp,
    NO_COLOR: '1',
  };
  delete env.ZELVIO_LOG;
  const pulse = await rig.startPulse(dir);
  env.PULSE_SERVER = pulse.server;
  if (process.env.MOVING === '1') {
    rig.track(spawn('ffplay', ['-loglevel', 'error', '-an', '-fs', '-f', 'lavfi', '-i',
      `testsrc2=s=${width}x${height}:r=30`], { env: { ...env, SDL_AUDIODRIVER: 'dummy' }, stdio: 'ignore' }), 'ffplay');
    await rig.sleep(1000);
  }
  const app = new App(dir, env);
  await app.start(binary);

  if (segmentMin !== 'default') {
    await app.click('设置', '.nav-item');
    await rig.waitFor('the settings view', () => app.ui(`has('保存设置')`));
    await app.set('分段间隔(分钟)', segmentMin);
    await app.click('保存设置');
    await rig.sleep(500);
    await app.click('录制', '.nav-item');
    await rig.waitFor('the recorder view', () => app.ui(`has('开始录制')`));
    await app.set('帧率', '30');
  }
  if (diskGb) console.log(`disk: ${freeGb(disk).toFixed(2)} GB free at the start`);

  // The main page logs every progress event; note when each was logged.
  const frames = [];
  app.page.listeners.push((msg) => {
    if (msg.method !== 'Runtime.consoleAPICalled') return;
    const first = msg.params.args?.[0]?.value;
    // The page's own clock at the call: delivery over the debugging link comes in bursts.
    if (first === '录制进度:') frames.push(msg.params.timestamp);
  });

  const t0 = Date.now();
  await app.click('开始录制');
  await app.waitStatus('录制中');
  // Until the time is up, or until the recording stops itself.
  let minFree = Infinity;
  let stoppedItself = false;
  while (Date.now() - t0 < seconds * 1000) {
    await rig.sleep(1000);
    if (diskGb) minFree = Math.min(minFree, freeGb(disk));
    if (app.log().includes('录制自动停止')) {
      stoppedItself = true;
      break;
    }
  }
  const tStop = Date.now();
  if (!stoppedItself) await app.click('停止');
  await rig.waitFor('the end of the stop', async () => await app.ui(`has('导出 GIF')`)
    || (stoppedItself && await app.ui(`has('开始录制')`) && app.log().includes('停止录制')
      && !(await app.hostStatus()).isRecording), { timeoutMs: 600000 });
  await rig.sleep(2000);
  const recorded = (tStop - t0) / 1000;
  if (process.env.SEGROAD_LOG) fs.writeFileSync(process.env.SEGROAD_LOG, app.log());

  const out = path.join(home, 'Desktop', 'Kavrel');
  const files = fs.readdirSync(out).filter((f) => f.endsWith('.mp4')).sort((a, b) => {
    const n = (f) => Number(/_seg(\d+)\.mp4$/.exec(f)?.[1] ?? 1);
    return n(a) - n(b);
  });
  let total = 0;
  let totalFrames = 0;
  let unplayable = 0;
  for (const f of files) {
    const p = probe(path.join(out, f));
    const decoded = decodedFrames(path.join(out, f));
    if (decoded === null) unplayable += 1;
    total += p.video;
    totalFrames += decoded ?? 0;
    console.log(`${f}: video ${p.video.toFixed(3)} s (${p.frames} frames, ${decoded ?? 'cannot be decoded'} decoded), sound ${p.audio === null ? 'none' : `${p.audio.toFixed(3)} s`}`);
  }
  console.log(`recorded ${recorded.toFixed(3)} s (click to click), files together ${total.toFixed(3)} s, difference ${(total - recorded).toFixed(3)} s`);
  console.log(`frames in the files ${totalFrames} of ${Math.round(recorded * 30)} at 30/s `
    + `(${((100 * totalFrames) / (recorded * 30)).toFixed(1)} %), files that do not play: ${unplayable}`);
  console.log(`stopped itself: ${stoppedItself ? 'yes' : 'no'}, frame files left in the temporary folder: ${bmpFilesUnder(tmp)}`);
  if (diskGb) console.log(`disk: lowest free ${minFree.toFixed(2)} GB during the recording, ${freeGb(disk).toFixed(2)} GB at the end`);

  // Encode windows from the log: "编码分段 N" to "分段编码完成" of the segments during recording.
  if (process.env.SEGROAD_LOG) fs.writeFileSync(process.env.SEGROAD_LOG, app.log());
  const lines = app.log().split('\n');
  const stamp = (l) => Date.parse(l.split(/\s+/)[0]);
  const starts = lines.filter((l) => l.includes('编码分段 ')).map(stamp);
  const ends = lines.filter((l) => l.includes('分段编码完成')).map(stamp);
  for (let i = 0; i < Math.min(starts.length, ends.length); i += 1) {
    if (!(ends[i] < tStop)) continue;
    console.log(`segment encode ${i + 1}: ${((ends[i] - starts[i]) / 1000).toFixed(2)} s, `
      + `${rateBetween(frames, starts[i], ends[i]).toFixed(2)} frames/s meanwhile`);
  }
  const warnings = lines.filter((l) => l.includes(' WARN ') && !l.includes('帧写入失败'));
  // One line per failed write, or one count per run of failures.
  const counted = lines.map((l) => /帧写入失败共 (\d+) 帧/.exec(l)).filter(Boolean);
  const writeFailures = counted.length > 0 ? counted.reduce((n, m) => n + Number(m[1]), 0)
    : lines.filter((l) => l.includes('帧写入失败: ')).length;
  const writeLines = lines.filter((l) => l.includes('帧写入失败')).length;
  console.log(`WARN lines: ${warnings.length}; frame write failures: ${writeFailures} (${(writeFailures / 30).toFixed(2)} s at 30/s) in ${writeLines} log lines`);
  for (const w of warnings.slice(0, 5)) console.log(`  ${w.slice(0, 160)}`);
  // Up to the stop: the last events reach the page only after the stop, which holds the main
  // thread while the last encodes run.
  let gap = 0;
  for (let i = 1; i < frames.length && frames[i] <= tStop; i += 1) gap = Math.max(gap, frames[i] - frames[i - 1]);
  console.log(`progress events: ${frames.length}, overall ${rateBetween(frames, t0, tStop).toFixed(2)} frames/s, longest gap ${gap} ms`);
}

try {
  await main();
} catch (e) {
  console.error(e);
  for (const f of fs.readdirSync(dir).filter((n) => n.startsWith('app-'))) {
    console.error(`--- ${f}\n${fs.readFileSync(path.join(dir, f), 'utf8').slice(-4000)}`);
  }
  process.exitCode = 1;
} finally {
  await rig.stopAll();
  if (tmpfsMb) rig.run('umount', ['-l', tmp]);
  if (diskGb) {
    rig.run('umount', [disk]);
    fs.rmSync(diskImage, { force: true });
  }
  fs.rmSync(dir, { recursive: true, force: true });
}
