// The panel's cost at the fastest stream: a simulated E2010 at 10 MHz on 4 channels, one page open in
// the system's Chromium. Prints the processor time of the panel's own threads (the server's thread and
// the reader that builds the trace window) as a share of a core, the whole process's share beside it
// (the library's service thread and the simulated module included), the overruns, and the bytes a
// second sent to the page; a full run fails on an overrun. Usage:
//   node panel_bench.mjs QXACQ [--quick] [RUNNER]      (--quick: 3 s instead of 20)
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { startPanel, endPanel } from './start_panel.mjs';

const rest = process.argv.slice(2);
const quick = rest.includes('--quick');
const [qxacq, runner] = rest.filter((a) => a !== '--quick');
const seconds = quick ? 3 : 20;

function processCpuSeconds(pid) {
  try {
    const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return (Number(fields[11]) + Number(fields[12])) / 100; // utime and stime in clock ticks of 10 ms
  } catch (e) {
    return NaN;
  }
}

const browser = execFileSync('sh', ['-c', 'command -v chromium-headless-shell || command -v chromium']).toString().trim();
const panel = startPanel({ qxacq, runner, env: { QXSIM_MODULES: 'E2010' } });
const where = await panel.url;
const headers = { Origin: `http://127.0.0.1:${where.port}`, Cookie: `qxpanel-${where.port}=${where.token}` };
const reply = await fetch(`http://127.0.0.1:${where.port}/api/adc`, {
  method: 'POST', headers, body: new URLSearchParams({ channels: '0-3', gains: '0', differential: '0', rate: '10000', window: '0.1' }),
});
if (!reply.ok) throw new Error('the panel refused 10 MHz: ' + (await reply.text()));
const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
              '--disable-component-update', '--disable-sync'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const context = await chromium.launchPersistentContext(mkdtempSync(tmpdir() + '/qxpanel-bench-'),
  { executablePath: browser, headless: true, args, viewport: { width: 1280, height: 900 } });
const page = context.pages()[0] || (await context.newPage());
await page.goto(where.url);
await page.waitForFunction(() => window.qxPanel.framesDrawn > 3, null, { timeout: 60000 });
const read = () => page.evaluate(() => ({ drawn: window.qxPanel.framesDrawn, drawMs: window.qxPanel.drawMs, frames: Number(document.getElementById('frames').textContent),
                                          overruns: Number(document.getElementById('overruns').textContent),
                                          rate: document.getElementById('rate-set').textContent }));
const cpu0 = processCpuSeconds(panel.child.pid);
const before = await read();
const t0 = performance.now();
await new Promise((r) => setTimeout(r, seconds * 1000));
const after = await read();
const elapsed = (performance.now() - t0) / 1000;
const cpu1 = processCpuSeconds(panel.child.pid);
await context.close();
const result = await endPanel(panel, where);
const load = /panel load +server ([\d.]+) s and reader ([\d.]+) s of processor time in ([\d.]+) s \(([\d.]+)% of a core\)/.exec(result.output);
const sent = /to the pages +(\d+) bytes\/s, (\d+) frames sent, (\d+) skipped/.exec(result.output);
console.log(`E2010, 4 channels, ADC ${after.rate}, ${elapsed.toFixed(1)} s measured with one page open`);
console.log(`frames taken       ${((after.frames - before.frames) / elapsed / 1e6).toFixed(2)} M/s, overruns ${after.overruns}`);
console.log(`page drew          ${((after.drawn - before.drawn) / elapsed).toFixed(1)} frames/s, ` +
            `${((after.drawMs - before.drawMs) / (after.drawn - before.drawn)).toFixed(2)} ms a frame`);
if (load) console.log(`panel threads      ${load[4]}% of a core over the whole run (server ${load[1]} s, reader ${load[2]} s in ${load[3]} s)`);
if (!Number.isNaN(cpu1)) console.log(`whole process      ${(100 * (cpu1 - cpu0) / elapsed).toFixed(1)}% of a core (stream, simulated module and panel)`);
if (sent) console.log(`to the page        ${(Number(sent[1]) / 1e6).toFixed(2)} MB/s, ${sent[2]} frames sent, ${sent[3]} skipped`);
// A quick run checks that it all works; the goal counts in a full run only.
const ok = result.code === 0 && load && sent && (quick || after.overruns === 0);
console.log(ok ? 'done' : 'FAILED: ' + result.output);
process.exit(ok ? 0 : 1);
