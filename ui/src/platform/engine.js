// The engine's requests and which of them its output lines belong to.
//
// The engine's lines name no request. It answers the requests one at a time
// in the order the page made them, each request's lines before its reply,
// and the shell hands the page lines and answers in that order. So a line
// belongs to the oldest request of the page that has no answer yet: the one
// the engine is serving. Every engine request of the page goes through here,
// so that this holds.
//
// A kill ends every request the engine had; until each of them has had its
// answer, the page sends the engine nothing new, so that what an ended
// request still hears is never taken for a line of a request after the kill.
// A request made before a kill and held for that reason is ended by the kill
// as well (unless it is to be sent again), so that it never reaches the
// engine that follows: a run paused twice in quick succession stays paused.
import { invoke, onSidecarLog } from './index.js';

// What a request that a kill ended is rejected with, as the bridge says it.
const TERMINATED = 'Sidecar terminated unexpectedly';

const calls = []; // unanswered requests, in the order made: { onLine, killed }
let killedLeft = 0; // of those, how many a kill of the page has ended
let held = []; // requests that wait for them: { send, end, again }
let routing = null;

function route(line) {
  const head = calls[0];
  if (!head || !head.onLine) return;
  try {
    head.onLine(line);
  } catch (e) {
    console.error('engine line handler failed:', e);
  }
}

function startRouting() {
  if (routing) return;
  routing = onSidecarLog(route).catch((e) => {
    routing = null;
    console.log('Failed to listen to the engine:', e);
  });
}

function release() {
  if (killedLeft > 0) return;
  const sends = held;
  held = [];
  sends.forEach((h) => h.send());
}

function answered(call) {
  const i = calls.indexOf(call);
  if (i < 0) return;
  calls.splice(i, 1);
  if (call.killed) {
    killedLeft -= 1;
    release();
  }
}

// Sends an engine request. Resolves with its reply; rejects with the
// bridge's text.
// options.onLine(line): every line the engine prints for this request.
// options.again: a request that a kill of the page ended is sent again
//   (a read whose answer someone still waits for), rather than rejected.
// options.onAgain(): called when such a request is sent again, before it
//   goes (what its lines brought so far comes again).
// options.textPieces: long strings of the reply may come as texts in pieces.
export function executeEngine(request, { onLine = null, again = false, onAgain = null, textPieces = false } = {}) {
  startRouting();
  return new Promise((resolve, reject) => {
    const send = () => {
      const call = { onLine, killed: false };
      calls.push(call);
      invoke('execute_sidecar', { request }, () => answered(call), { textPieces }).then(
        (reply) => {
          answered(call);
          resolve(reply);
        },
        (error) => {
          const endedByKill = call.killed;
          answered(call);
          if (again && endedByKill) {
            if (onAgain) onAgain();
            submit();
          } else reject(error);
        },
      );
    };
    const submit = () => {
      if (killedLeft > 0) held.push({ send, end: () => reject(TERMINATED), again });
      else send();
    };
    submit();
  });
}

// A request that only reads (a listing, an item, a preview): one that a
// kill of a run ended is asked again rather than read as a failure.
// options.onAgain(): the request is sent again, its lines so far come again.
// options.textPieces: long strings of the reply may come in pieces.
export function executeRead(request, { onAgain = null, textPieces = false } = {}) {
  return executeEngine(request, { again: true, onAgain, textPieces });
}

// Ends the engine and every request it has (the next request starts a new
// one).
export function killEngine() {
  const endedHeld = held.filter((h) => !h.again);
  held = held.filter((h) => h.again);
  endedHeld.forEach((h) => h.end());
  const ended = calls.filter((c) => !c.killed);
  ended.forEach((c) => {
    c.killed = true;
  });
  killedLeft += ended.length;
  const undo = () => {
    // The engine lives on: its requests are answered as usual.
    for (const c of ended) {
      if (!c.killed) continue;
      c.killed = false;
      if (calls.includes(c)) killedLeft -= 1;
    }
    release();
  };
  let heard = false;
  const killing = invoke('kill_sidecar', {}, (ok) => {
    heard = true;
    if (!ok) undo();
  });
  killing.catch(() => {
    if (!heard) undo();
  });
  return killing;
}
