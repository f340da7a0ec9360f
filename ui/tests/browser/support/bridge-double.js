// The test side of the bridge double. It stands in for the desktop program's
// core as the pages see it:
// - "execute_sidecar" requests go to an engine double that answers them one
//   at a time in call order; the lines a request's handler emits reach every
//   "sidecar-log" listener before that request's reply;
// - "kill_sidecar" ends every waiting request with "Sidecar terminated
//   unexpectedly"; the next request meets a fresh engine;
// - every other command is answered by a handler of the test, or by a
//   default that behaves as the program would on an empty machine.
// Every call is recorded in `calls`, every engine request in `requests`.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const PAGE_SCRIPT = readFileSync(fileURLToPath(new URL('./bridge-page.js', import.meta.url)), 'utf8');

export const TERMINATED = 'Sidecar terminated unexpectedly';

function joinPaths(paths) {
  return paths
    .filter((p) => p !== '')
    .join('/')
    .replace(/\/{2,}/g, '/');
}

function dirname(path) {
  const i = path.replace(/\/+$/, '').lastIndexOf('/');
  return i <= 0 ? '/' : path.slice(0, i);
}

// Answers of the commands that the test does not set.
function defaultCommands(double) {
  return {
    init_sidecar: () => null,
    transition_to_main_window: () => null,
    check_file_exists: () => false,
    scan_for_pst_files: () => [],
    scan_paths_for_pst_files: () => [],
    open_folder: () => null,
    'dialog|open': () => null,
    'dialog|save': () => null,
    'dialog|message': () => null,
    'path|join': ({ paths }) => joinPaths(paths),
    'path|dirname': ({ path }) => dirname(path),
    'path|basename': ({ path }) => path.replace(/\/+$/, '').split('/').pop(),
    'path|resolve_directory': () => '/home/tester/Desktop',
    'fs|write_text_file': () => null,
    'opener|open_url': () => null,
    'process|open': () => null,
    'window|minimize': () => null,
    'window|toggle_maximize': () => null,
    'window|close': () => null,
    'window|start_dragging': () => null,
    credential_get: ({ key }) => (double.credentials.has(key) ? double.credentials.get(key) : null),
    credential_set: ({ key, value }) => {
      double.credentials.set(key, value);
      return null;
    },
    credential_delete: ({ key }) => {
      double.credentials.delete(key);
      return null;
    },
  };
}

export class BridgeDouble {
  // engine: a map from Command name to async (request, ctx) => reply, or a
  //   function (request, ctx) => reply for every command. ctx.emit(line)
  //   streams one line now; ctx.gate() gives a promise that the test opens
  //   with double.open(); a thrown text rejects the call with it.
  // commands: a map from command name to (args, double) => value; a thrown
  //   text rejects the call with it.
  // listenDelay: milliseconds before each listen call is answered, as on a
  // busy program.
  constructor({ engine = {}, commands = {}, listenDelay = 0 } = {}) {
    this.engine = engine;
    this.listenDelay = listenDelay;
    this.commands = { ...defaultCommands(this), ...commands };
    this.calls = [];
    this.requests = [];
    this.credentials = new Map();
    this.engineStarts = 0;
    this.kills = 0;
    this.page = null;
    this._queue = [];
    this._busy = false;
    this._generation = 0;
    this._ops = [];
    this._flushScheduled = false;
    this._chain = Promise.resolve();
    this._gates = [];
    this._running = false;
  }

  async attach(page) {
    this.page = page;
    await page.exposeBinding('__qmDoubleCall', (_source, id, command, args) => {
      this._call(id, command, args);
    });
    await page.addInitScript({ content: PAGE_SCRIPT });
  }

  // Sets or replaces an engine handler for one Command.
  on(command, handler) {
    this.engine = { ...this.engine, [command]: handler };
  }

  // Sets or replaces a command handler.
  command(name, handler) {
    this.commands[name] = handler;
  }

  // Delivers an event to the page's listeners, as the program does.
  emitEvent(event, payload) {
    this._push({ t: 'event', event, payload });
    return this.flush();
  }

  // Kills the engine as kill_sidecar does.
  kill() {
    this.kills += 1;
    this._generation += 1;
    const waiting = this._queue.splice(0);
    if (this._current) waiting.unshift(this._current);
    this._current = null;
    this._busy = false;
    this._running = false;
    for (const w of waiting) this._answer(w.id, false, TERMINATED);
    // Handlers waiting at a gate of the killed engine are let go.
    for (const g of this._gates.splice(0)) g.resolve();
  }

  // Opens the oldest closed gate (or all of them).
  open(all = false) {
    const n = all ? this._gates.length : Math.min(1, this._gates.length);
    for (const g of this._gates.splice(0, n)) g.resolve();
  }

  get gatesWaiting() {
    return this._gates.length;
  }

  // Engine requests of one Command.
  requestsOf(command) {
    return this.requests.filter((r) => r.Command === command);
  }

  callsOf(command) {
    return this.calls.filter((c) => c.command === command).map((c) => c.args);
  }

  // Resolves when everything pushed so far has been handled by the page.
  async flush() {
    this._flushNow();
    await this._chain;
    if (this.page) await this.page.waitForFunction(() => window.__qmDouble.idle(), null, { polling: 10 });
  }

  // Resolves when the engine has no request left and the page has handled
  // every answer.
  async settle() {
    for (let i = 0; i < 1000; i += 1) {
      await this.flush();
      if (!this._busy && this._queue.length === 0) {
        await this.flush();
        return;
      }
      await new Promise((r) => setTimeout(r, 5));
    }
    throw new Error('the engine double did not settle');
  }

  _call(id, command, args) {
    this.calls.push({ command, args });
    if (command === 'event|listen' && this.listenDelay > 0) {
      setTimeout(() => this._answer(id, true, null), this.listenDelay);
    } else if (command === 'event|listen' || command === 'event|unlisten') {
      this._answer(id, true, null);
    } else if (command === 'execute_sidecar') {
      this.requests.push(args.request);
      this._queue.push({ id, request: args.request });
      if (!this._running) {
        this._running = true;
        this.engineStarts += 1;
      }
      this._pump();
    } else if (command === 'kill_sidecar') {
      this.kill();
      this._answer(id, true, null);
    } else {
      const handler = this.commands[command];
      if (!handler) {
        this._answer(id, false, `Command ${command} not found`);
        return;
      }
      Promise.resolve()
        .then(() => handler(args, this))
        .then(
          (value) => this._answer(id, true, value === undefined ? null : value),
          (e) => this._answer(id, false, typeof e === 'string' ? e : String(e && e.message ? e.message : e)),
        );
    }
  }

  async _pump() {
    if (this._busy) return;
    const next = this._queue.shift();
    if (!next) return;
    this._busy = true;
    this._current = next;
    const generation = this._generation;
    const live = () => generation === this._generation;
    const ctx = {
      emit: (line) => {
        if (live()) this._push({ t: 'event', event: 'sidecar-log', payload: String(line).trim() });
      },
      gate: () =>
        new Promise((resolve) => {
          this._gates.push({ resolve });
        }),
      sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
      live,
      double: this,
    };
    let ok = true;
    let value;
    try {
      const handler =
        typeof this.engine === 'function' ? this.engine : this.engine[next.request && next.request.Command];
      value = handler ? await handler(next.request, ctx) : { success: true };
      if (value === undefined) value = null;
    } catch (e) {
      ok = false;
      value = typeof e === 'string' ? e : String(e && e.message ? e.message : e);
    }
    if (!live()) return;
    this._current = null;
    this._answer(next.id, ok, value);
    this._busy = false;
    this._pump();
  }

  _answer(id, ok, value) {
    this._push({ t: 'answer', id, ok, value });
  }

  _push(op) {
    this._ops.push(op);
    if (!this._flushScheduled) {
      this._flushScheduled = true;
      queueMicrotask(() => this._flushNow());
    }
  }

  _flushNow() {
    this._flushScheduled = false;
    if (this._ops.length === 0 || !this.page) return;
    const ops = this._ops.splice(0);
    const page = this.page;
    this._chain = this._chain.then(() => page.evaluate((o) => window.__qmDouble.push(o), ops).catch(() => {}));
  }
}
