// The bridge double: stands in for the desktop program behind a page. The
// page runs the shell's own page API (desktop/platform/linux/gtk/page_api.js)
// over a fake of WebKit's message channel; the double answers through the
// shell's own outbox (outbox-pipe.js), driven as the shell drives it: what is
// queued by the time a batch goes is evaluated together, in the order queued,
// but for the answers of calls other than engine requests, which go ahead of
// what waits; one batch at a time, a short pause after one that held the page
// long, and a batch that did not run sent again.
// - "execute_sidecar" requests go to an engine double that answers them one
//   at a time in call order; the lines a request's handler emits reach every
//   "sidecar-log" listener before that request's reply;
// - "kill_sidecar" ends every waiting request with "Sidecar terminated
//   unexpectedly"; the next request meets a fresh engine;
// - the path operations answer as the shell's (path-operations.js);
// - every other command is answered by a handler of the test, or by a
//   default that behaves as the program would on an empty machine.
// Every call is recorded in `calls`, every engine request in `requests`.
//
// batching: "shell" (a batch whenever the double's turn ends, as the shell
// sends one at the end of each turn of its loop) or "max" (the events and
// the answers of engine requests reach the outbox only when the engine can
// do nothing more on its own: it is idle or waits at a gate; so a whole
// listing, its reply and what follows go in one batch).
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { OutboxPipe, outboxBounds } from './outbox-pipe.js';
import { pathOperation } from './path-operations.js';
import { scriptJson } from './script-json.js';

const PAGE_API = readFileSync(
  fileURLToPath(new URL('../../../../desktop/platform/linux/gtk/page_api.js', import.meta.url)),
  'utf8',
);

// WebKit's script message channel "qm", carried by a binding of the test.
// Like the shell's, both go into the top frame only.
const CHANNEL = `if (window.top === window) {
  window.webkit = { messageHandlers: { qm: { postMessage: function (m) { window.__qmPost(m); } } } };
}`;
const topFrameOnly = (script) => `if (window.top === window) {\n${script}\n}`;

export const TERMINATED = 'Sidecar terminated unexpectedly';

// The most script text of one evaluation, and the start of a batch's.
export const { batch_bytes: BATCH_BYTES, batch_start: BATCH_START } = outboxBounds();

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

const errorText = (e) => (typeof e === 'string' ? e : String(e && e.message ? e.message : e));

export class BridgeDouble {
  // engine: a map from Command name to async (request, ctx) => reply, or a
  //   function (request, ctx) => reply for every command. ctx.emit(line)
  //   streams one line now; ctx.gate() gives a promise that the test opens
  //   with double.open(); a thrown text rejects the call with it.
  // commands: a map from command name to (args, double) => value; a thrown
  //   text rejects the call with it.
  // listenDelay: milliseconds before the double takes each listen call, as
  //   a busy program would.
  // batching: "shell" or "max" (see above).
  // recordBatches: keep the script of every batch in `batches`.
  constructor({ engine = {}, commands = {}, listenDelay = 0, batching = 'shell', recordBatches = false } = {}) {
    this.engine = engine;
    this.listenDelay = listenDelay;
    this.batching = batching;
    this.commands = { ...defaultCommands(this), ...commands };
    this.calls = [];
    this.requests = [];
    this.credentials = new Map();
    this.listened = new Set();
    this.engineStarts = 0;
    this.kills = 0;
    this.lateKills = false;
    this._lateKillAnswers = [];
    this.page = null;
    this._queue = [];
    this._busy = false;
    this._current = null;
    this._generation = 0;
    this._gates = [];
    this._running = false;
    this._posted = [];
    this._turnScheduled = false;
    this.batches = recordBatches ? [] : null;
    this.batchesSent = 0;
    this._outbox = new OutboxPipe();
    this._sending = false; // a batch is with the page, or its outcome is being told
    this._fed = 0; // how many times the outbox was given something
  }

  async attach(page) {
    this.page = page;
    // A page that is gone takes nothing more.
    page.on('close', () => this._outbox.close());
    await page.exposeBinding('__qmPost', (_source, message) => this._receive(message));
    // A new document listens to nothing until it asks.
    page.on('framenavigated', (frame) => {
      if (frame === page.mainFrame()) this.listened.clear();
    });
    await page.addInitScript({ content: CHANNEL });
    await page.addInitScript({ content: topFrameOnly(PAGE_API) });
  }

  // Sets or replaces an engine handler for one Command.
  on(command, handler) {
    this.engine = { ...this.engine, [command]: handler };
  }

  // Sets or replaces a command handler.
  command(name, handler) {
    this.commands[name] = handler;
  }

  // Delivers an event to the page, as the program does: only when the page
  // listens to that event.
  emitEvent(event, payload) {
    this._postEvent(event, scriptJson(payload));
    return this.flush();
  }

  // Kills the engine as kill_sidecar does. While `lateKills` is set, the
  // answers the kill brings (its own and those of the requests it ended)
  // wait for releaseKills(), as a slow kill's do.
  kill() {
    this.kills += 1;
    this._generation += 1;
    const waiting = this._queue.splice(0);
    if (this._current) waiting.unshift(this._current);
    this._current = null;
    this._busy = false;
    this._running = false;
    for (const w of waiting) this._answerKill(w.id, false, TERMINATED, true);
    // Handlers waiting at a gate of the killed engine are let go.
    for (const g of this._gates.splice(0)) g.resolve();
  }

  _answerKill(id, ok, value, inTurn = false) {
    if (this.lateKills) this._lateKillAnswers.push(() => this._answer(id, ok, value, inTurn));
    else this._answer(id, ok, value, inTurn);
  }

  // Gives the answers that late kills kept back, in order.
  releaseKills() {
    this.lateKills = false;
    for (const a of this._lateKillAnswers.splice(0)) a();
    return this.flush();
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

  // How many handlers of the page an event of that name reaches now: a
  // delivery through the page API's batch entry whose one payload counts
  // how often it is read (once per handler).
  async handlerCount(event) {
    return this.page.evaluate((name) => {
      let reads = 0;
      const payloads = [];
      Object.defineProperty(payloads, 0, {
        get() {
          reads += 1;
          return {};
        },
      });
      window.__QM__._batch([0, name, payloads]);
      return reads;
    }, event);
  }

  // Resolves when everything queued so far has been handled by the page
  // (in "max" batching too: the test asks for it).
  async flush() {
    // While a batch is with the page or the outbox works, it waits for them
    // (a long answer takes the outbox a while); it fails once the outbox has
    // held batches that did not go for 1000 looks in a row.
    for (let stuck = 0; stuck < 1000;) {
      if (this._posted.length > 0) {
        this._turn(true);
      } else if (!this._sending && !this._outbox.pending) {
        if (!this._outbox.waiting) return;
        stuck += 1;
        this._send();
      }
      await new Promise((r) => setTimeout(r, 2));
    }
    throw new Error('the outbox holds batches that do not go to the page');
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

  // ---- the shell's side of the channel ----

  _receive(message) {
    if (!message || typeof message !== 'object' || typeof message.id !== 'number') return;
    const { id } = message;
    if (typeof message.cmd !== 'string') {
      this._answer(id, false, 'the call names no command');
      return;
    }
    let args = {};
    if (typeof message.args === 'string') {
      try {
        args = JSON.parse(message.args);
      } catch (e) {
        this._answer(id, false, `invalid args for command \`${message.cmd}\`: ${e.message}`);
        return;
      }
    }
    this._call(id, message.cmd, args);
  }

  _call(id, command, args) {
    this.calls.push({ command, args });
    if (command === 'event|listen' || command === 'event|unlisten') {
      const take = () => {
        if (command === 'event|listen') this.listened.add(args.event);
        else this.listened.delete(args.event);
        this._answer(id, true, null);
      };
      if (command === 'event|listen' && this.listenDelay > 0) setTimeout(take, this.listenDelay);
      else take();
    } else if (command.startsWith('path|') && !this.commands[command]) {
      const r = pathOperation(command, args);
      this._answer(id, r.ok, r.ok ? r.value : r.error);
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
      this._answerKill(id, true, null);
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
          (e) => this._answer(id, false, errorText(e)),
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
        if (live()) this._postEvent('sidecar-log', scriptJson(String(line).trim()));
      },
      gate: () =>
        new Promise((resolve) => {
          this._gates.push({ resolve });
          this._scheduleTurn();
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
      value = errorText(e);
    }
    if (!live()) return;
    this._current = null;
    this._answer(next.id, ok, value, true);
    this._busy = false;
    this._pump();
  }

  // ---- the shell's queue and the page's outbox ----

  // An answer; `inTurn` for one of an engine request, which the page ties
  // the engine's lines to: it keeps its place behind the lines before it.
  // Any other answer goes ahead of what waits for the page, as the shell's.
  _answer(id, ok, value, inTurn = false) {
    this._posted.push({ id, ok, value, ahead: !inTurn });
    this._scheduleTurn();
  }

  _postEvent(event, payload) {
    const last = this._posted[this._posted.length - 1];
    if (last && last.event === event && last.payloads.length + payload.length <= BATCH_BYTES) {
      last.payloads += ',' + payload;
    } else {
      this._posted.push({ event, payloads: payload });
    }
    this._scheduleTurn();
  }

  _scheduleTurn() {
    if (this._turnScheduled) return;
    this._turnScheduled = true;
    setImmediate(() => {
      this._turnScheduled = false;
      this._turn(false);
    });
  }

  // One turn of the shell's loop: what was queued goes to the outbox (in
  // "max" batching, while the engine works, only the answers ahead), and a
  // batch goes if the page is free.
  _turn(force) {
    const hold = !force && this.batching === 'max' && this._engineWorking();
    const held = [];
    for (const p of this._posted.splice(0)) {
      if (hold && !p.ahead) {
        held.push(p);
      } else if (p.event === undefined) {
        this._outbox.addAnswer(p.id, p.ok, p.value, p.ahead ? 'ahead' : 'in_turn');
        this._fed += 1;
      } else if (this.listened.has(p.event)) {
        this._outbox.addEvents(scriptJson(p.event), p.payloads);
        this._fed += 1;
      }
    }
    this._posted = held;
    this._send();
  }

  // Whether the engine double can go on without the test.
  _engineWorking() {
    return (this._busy || this._queue.length > 0) && this._gates.length === 0;
  }

  // Hands the page batches while the outbox has them, one at a time, as the
  // shell does: each batch's outcome goes back to the outbox, which gives
  // the pause before the next.
  async _send() {
    if (!this.page || this._sending) return;
    this._sending = true;
    try {
      for (;;) {
        const fed = this._fed;
        const batch = await this._outbox.take();
        if (!batch) {
          if (fed === this._fed) return;
          continue; // given more while it answered
        }
        this.batchesSent += 1;
        if (this.batches) this.batches.push(batch.script);
        const sent = performance.now();
        let failure = null;
        await this.page.evaluate(batch.script).catch((e) => (failure = String((e && e.message) || e)));
        const pause =
          failure === null
            ? await this._outbox.done(batch.number, Math.round((performance.now() - sent) * 1000))
            : await this._outbox.failed(batch.number, failure);
        if (pause === null) return; // the page is gone
        if (pause > 0) {
          await new Promise((r) => setTimeout(r, pause));
          await this._outbox.pauseOver();
        }
      }
    } finally {
      this._sending = false;
    }
  }
}
