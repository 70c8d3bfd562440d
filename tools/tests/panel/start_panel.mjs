// Starts `qxacq panel` (under a runner such as cmake/wine-run when given) against the simulated modules
// and hands back its URL and a way to wait for its end.
import { spawn } from 'node:child_process';

export function startPanel({ qxacq, runner, env, args = [] }) {
  const command = runner ? [runner, qxacq] : [qxacq];
  const child = spawn(command[0], [...command.slice(1), 'panel', '--no-browser', ...args], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal, output })));
  const url = new Promise((resolve, reject) => {
    const look = (chunk) => {
      output += chunk;
      const m = /panel +(http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]+))/.exec(output);
      if (m) resolve({ url: m[1], port: Number(m[2]), token: m[3] });
    };
    child.stdout.on('data', look);
    child.stderr.on('data', look);
    ended.then(() => reject(new Error('qxacq panel ended before it served:\n' + output)));
    setTimeout(() => reject(new Error('qxacq panel printed no URL in 60 s:\n' + output)), 60000);
  });
  return { child, url, ended, output: () => output };
}

// The panel's end through its own control, as the page's End button asks for it.
export async function endPanel(panel, { port, token }) {
  // The page may have ended it already.
  await fetch(`http://127.0.0.1:${port}/api/end`, {
    method: 'POST',
    headers: { Origin: `http://127.0.0.1:${port}`, Cookie: `qxpanel-${port}=${token}` },
  }).catch(() => {});
  const timer = setTimeout(() => panel.child.kill('SIGKILL'), 30000);
  const result = await panel.ended;
  clearTimeout(timer);
  return result;
}
