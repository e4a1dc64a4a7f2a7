// A demo plant served by the real server program: made in a scratch folder with --init-db
// --demo-data, started headless on a free loopback port with the repository's web/ (or another
// folder) as its static root and writes tied to a login, and stopped with SIGTERM.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
export const sourceDir = process.env.ZEN_SOURCE_DIR || resolve(here, '../..');
export const buildDir = process.env.ZEN_BUILD_DIR || join(sourceDir, 'build');
const serverBinary = process.env.ZEN_SERVER_BINARY || join(buildDir, 'zentavo-server');

function freePort() {
  return new Promise((ok, fail) => {
    const probe = createServer();
    probe.once('error', fail);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => ok(port));
    });
  });
}

async function until(test, what, tries = 600) {
  for (let i = 0; i < tries; i++) {
    if (await test()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`gave up waiting for ${what}`);
}

// serwer.ini from {section: {key: value}}; the first section of a name is the one read, so extra
// settings go into the sections that are there.
function iniText(sections) {
  return Object.entries(sections)
    .flatMap(([section, keys]) => [`[${section}]`, ...Object.entries(keys).map(([k, v]) => `${k}=${v}`)])
    .concat('').join('\n');
}

// `settings` adds keys to serwer.ini or changes them, e.g. {http: {hosts: 'name.example'}};
// `root` is the static root, the checkout's web/ unless given.
export async function startPlant({ settings = {}, root = join(sourceDir, 'web') } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'zentavo-web-'));
  const made = spawnSync(serverBinary, ['--home', home, '--init-db', home, '--demo-data'], { encoding: 'utf8' });
  if (made.status !== 0) throw new Error(`--init-db failed: ${made.stdout}${made.stderr}`);
  let port = 0;
  const sections = {
    http: { root, port },
    sql: { baza: `${home}/`, start_delay: 0 },
    local: { path: 'application' },
    // Writes tied to a login, the stricter way a site may run: the front end must log in first.
    mobile: { require_login: 1 },
  };
  for (const [section, keys] of Object.entries(settings)) sections[section] = { ...sections[section], ...keys };
  let url = '';
  let child;
  let exited;
  let output = '';
  // Starts the program on the plant, until it answers.
  const launch = async () => {
    child = spawn(serverBinary, ['--home', home, '--headless'], { stdio: ['ignore', 'pipe', 'pipe'] });
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    const ended = new Promise((r) => child.once('exit', r));
    exited = ended;
    try {
      await until(async () => {
        if (child.exitCode !== null) throw new Error(`the server ended: ${output}`);
        try {
          return (await fetch(`${url}/x/test`)).ok;
        } catch {
          return false;
        }
      }, 'the server to answer');
    } catch (error) {
      child.kill('SIGKILL');
      await ended;
      throw error;
    }
  };
  // Another program on this machine may take the free port before the server binds it: then
  // the server says so and ends, and another port is tried.
  for (let attempt = 1; ; attempt++) {
    port = await freePort();
    sections.http.port = port;
    url = `http://127.0.0.1:${port}`;
    writeFileSync(join(home, 'serwer.ini'), iniText(sections));
    try {
      await launch();
      break;
    } catch (error) {
      if (attempt < 3 && /could not be bound/.test(error.message)) continue;
      rmSync(home, { recursive: true, force: true });
      throw error;
    }
  }
  const halt = async () => {
    if (child.exitCode === null) child.kill('SIGTERM');
    await exited;
  };
  return {
    url,
    port,
    home,
    output: () => output,
    // The program stopped, the plant kept: resume() starts it again on the same port.
    halt,
    resume: launch,
    // A read command's JSON answer.
    async call(name, args = {}) {
      const response = await fetch(`${url}/x/${name}?${encodeURIComponent(JSON.stringify(args))}`);
      if (!response.ok) throw new Error(`${name}: ${response.status}`);
      return response.json();
    },
    // A write as the mobile application makes it: its user logged in from this address first
    // (writes are tied to a login here).
    async write(name, args, pin = '1234') {
      const login = await fetch(`${url}/x/zel_login_a?${encodeURIComponent(JSON.stringify({ token: Buffer.from(pin).toString('base64') }))}`);
      if (!login.ok) throw new Error(`zel_login_a: ${login.status}`);
      const response = await fetch(`${url}/x/${name}?${encodeURIComponent(JSON.stringify(args))}`, { method: 'POST' });
      if (!response.ok) throw new Error(`${name}: ${response.status} ${await response.text()}`);
    },
    // Rows of the main database as stored, past the text cleaning of the answers: `sql` is read
    // by isql, each row an object of its columns' texts (a column cast to `character set octets`
    // comes as hex). An embedded database is one program's, so the server stops meanwhile and
    // then starts again on the same port.
    async rows(sql) {
      await halt();
      let read;
      try {
        read = spawnSync('isql-fb', ['-q', '-ch', 'UTF8', '-user', 'SYSDBA', join(home, 'ZENTAVO.FDB')],
          { input: `set list on;\n${sql};\n`, encoding: 'utf8' });
      } finally {
        await launch();
      }
      if (read.error || read.status !== 0 || read.stderr) throw new Error(`isql-fb: ${read.error?.message ?? ''}${read.stderr}`);
      // set list on: one "NAME   value" line per column, a blank line between rows.
      return read.stdout.split(/\n\s*\n/).filter((block) => block.trim()).map((block) => Object.fromEntries(
        block.split('\n').filter((line) => line.trim()).map((line) => {
          const [, name, value] = /^(\S+)\s*(.*)$/.exec(line);
          return [name, value.trimEnd()];
        })));
    },
    async stop() {
      await halt();
      rmSync(home, { recursive: true, force: true });
    },
  };
}
