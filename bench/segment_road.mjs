// A long recording through the real program with short segments: how much of the recorded
// time reaches the files, whether every file has its sound, and the frame rate while a segment
// is being encoded. Prints figures; asserts nothing.
//
//   node bench/segment_road.mjs [seconds=150] [segment minutes=1] [width=1920] [height=1080]
//
// ZELVIO_BIN names the program (default build/zelvio). TMPFS_MB, when set (as root), puts the
// temporary folder on a tmpfs of that many megabytes. SEGROAD_LOG names a file for the program's log.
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
const home = path.join(dir, 'home');
const config = path.join(dir, 'config');
const tmp = path.join(dir, 'tmp');
for (const d of [home, config, tmp]) fs.mkdirSync(d, { recursive: true });
const tmpfsMb = process.env.TMPFS_MB;
if (tmpfsMb && rig.run('mount', ['-t', 'tmpfs', '-o', `size=${tmpfsMb}m,mode=1777`, 'tmpfs', tmp]).status !== 0) {
  throw new Error('could not mount the tmpfs');
}

function probe(file) {
  const p = rig.ffprobe(file);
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
  const app = new App(dir, env);
  await app.start(binary);

  await app.click('设置', '.nav-item');
  await rig.waitFor('the settings view', () => app.ui(`has('保存设置')`));
  await app.set('分段间隔(分钟)', segmentMin);
  await app.click('保存设置');
  await rig.sleep(500);
  await app.click('录制', '.nav-item');
  await rig.waitFor('the recorder view', () => app.ui(`has('开始录制')`));
  await app.set('帧率', '30');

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
  await rig.sleep(seconds * 1000);
  const tStop = Date.now();
  await app.click('停止');
  await rig.waitFor('the GIF dialog', () => app.ui(`has('导出 GIF')`), { timeoutMs: 600000 });
  const recorded = (tStop - t0) / 1000;

  const out = path.join(home, 'Desktop', 'Kavrel');
  const files = fs.readdirSync(out).filter((f) => f.endsWith('.mp4')).sort((a, b) => {
    const n = (f) => Number(/_seg(\d+)\.mp4$/.exec(f)?.[1] ?? 1);
    return n(a) - n(b);
  });
  let total = 0;
  for (const f of files) {
    const p = probe(path.join(out, f));
    total += p.video;
    console.log(`${f}: video ${p.video.toFixed(3)} s (${p.frames} frames), sound ${p.audio === null ? 'none' : `${p.audio.toFixed(3)} s`}`);
  }
  console.log(`recorded ${recorded.toFixed(3)} s (click to click), files together ${total.toFixed(3)} s, difference ${(total - recorded).toFixed(3)} s`);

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
  const writeFailures = lines.filter((l) => l.includes('帧写入失败')).length;
  console.log(`WARN lines: ${warnings.length} (+${writeFailures} frame write failures)`);
  for (const w of warnings.slice(0, 5)) console.log(`  ${w.slice(0, 160)}`);
  let gap = 0;
  for (let i = 1; i < frames.length; i += 1) gap = Math.max(gap, frames[i] - frames[i - 1]);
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
  fs.rmSync(dir, { recursive: true, force: true });
}
