// A page's outbox as the window shell keeps it: the shell's own PageOutbox,
// run as the program page_outbox_pipe (desktop/tools/page_outbox_pipe, built
// with the C++ tests), one JSON command a line on its standard input and one
// reply a line on its standard output (main.cc there lists them). The page
// tests find it in the test build, build/test, or where $QM_PAGE_OUTBOX_PIPE
// says.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const PROGRAM =
  process.env.QM_PAGE_OUTBOX_PIPE ||
  fileURLToPath(new URL('../../../../build/test/desktop/tools/page_outbox_pipe/page_outbox_pipe', import.meta.url));

// The program's path; throws when it is missing.
export function outboxPipeProgram() {
  if (!existsSync(PROGRAM)) {
    throw new Error(
      `the page outbox program ${PROGRAM} is missing: build the C++ tests first ` +
        '(cmake --build build/test, as tools/test-all does), or name it in QM_PAGE_OUTBOX_PIPE',
    );
  }
  return PROGRAM;
}

// The outbox's bounds, as the shell has them: the most script text of one
// evaluation (batch_bytes) and the text a batch starts with (batch_start).
let bounds = null;
export function outboxBounds() {
  if (!bounds) bounds = JSON.parse(execFileSync(outboxPipeProgram(), ['--bounds'], { encoding: 'utf8' }));
  return bounds;
}

// One outbox: a process of its own. Commands go in the order made and are
// answered in that order; a refused command or an outbox that ended rejects.
// Once closed, commands are dropped (their promises give null), as what the
// shell has for a page that is gone goes nowhere.
export class OutboxPipe {
  constructor() {
    this._child = spawn(outboxPipeProgram(), [], { stdio: ['pipe', 'pipe', 'inherit'] });
    this._replies = [];
    this._closed = false;
    this._ended = null;
    // From the last reply: whether anything waits to be sent, and the script
    // text held.
    this.waiting = false;
    this.bytes = 0;
    createInterface({ input: this._child.stdout, crlfDelay: Infinity }).on('line', (line) => this._reply(line));
    this._child.stdin.on('error', () => {});
    this._child.on('exit', (code, signal) => {
      if (this._closed && code === 0) return;
      this._ended = new Error(`the page outbox program ended (${signal || `exit status ${code}`})`);
      for (const r of this._replies.splice(0)) r.reject(this._ended);
    });
  }

  // Whether a command still waits for its reply.
  get pending() {
    return this._replies.length > 0;
  }

  addEvents(name, payloads) {
    return this._command({ op: 'events', name, payloads });
  }

  addAnswer(call, ok, value, place) {
    return this._command({ op: 'answer', call, ok, value: value === undefined ? null : value, place });
  }

  // The next batch, { number, script }, or null.
  async take() {
    const reply = await this._command({ op: 'take' });
    return reply && reply.batch;
  }

  // The pause before the next batch in milliseconds, or null.
  async done(number, heldUs) {
    const reply = await this._command({ op: 'done', number, held_us: heldUs });
    return reply && reply.pause;
  }

  async failed(number, error) {
    const reply = await this._command({ op: 'failed', number, error });
    return reply && reply.pause;
  }

  pauseOver() {
    return this._command({ op: 'pause_over' });
  }

  close() {
    if (this._closed) return;
    this._closed = true;
    this._child.stdin.end();
  }

  _command(command) {
    if (this._closed) return Promise.resolve(null);
    if (this._ended) return Promise.reject(this._ended);
    return new Promise((resolve, reject) => {
      this._replies.push({ resolve, reject, op: command.op });
      this._child.stdin.write(JSON.stringify(command) + '\n');
    });
  }

  _reply(line) {
    const r = this._replies.shift();
    const reply = JSON.parse(line);
    this.waiting = reply.waiting;
    this.bytes = reply.bytes;
    if (reply.error) r.reject(new Error(`the page outbox refused "${r.op}": ${reply.error}`));
    else r.resolve(reply);
  }
}
