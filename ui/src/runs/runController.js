// One export or migration run at a time, with pause, stop, resume and the
// history-file test, written once for both run dialogs.
//
// Every start makes a run of its own (an id); the reply or rejection of a
// request only acts while its run is the current one and was not paused or
// stopped, so a late answer of an earlier run never changes the run that
// followed it. A run reads only the lines the engine prints for its own
// request, and of those never the folder and message records.
//
// One run of the page is live at a time (runRegistry.js): a start while
// another dialog's run goes on asks first, and on confirmation pauses that
// run, since the engine does one request at a time and a kill ends it.
import { executeEngine, fileExists, killEngine } from '../platform/index.js';
import { failureText, isTermination, progressAfter, readRunLine, replyFailed } from '../protocol/runs.js';
import { appendLine, emptyLog, redact } from './runLog.js';
import { liveRuns, registerRun, runChanged } from './runRegistry.js';

export const PHASES = { idle: 'idle', incomplete: 'incomplete', running: 'running', paused: 'paused' };

const defaultCommands = {
  execute: (request, onLine) => executeEngine(request, { onLine }),
  kill: killEngine,
  exists: fileExists,
};

// What a start that would pause another run asks.
export function conflictText(own, other) {
  const o = other.toLowerCase();
  return (
    `The ${o} is still running. The engine does one job at a time: starting the ${own.toLowerCase()} ` +
    `pauses the ${o}, and its Resume continues it later.`
  );
}

// options.texts: { initializing, resuming, completed, interrupted, paused } and options.name ("Export", "Migration") for the console;
// options.killBeforeRun: a fresh engine for every run;
// options.startOnFailedHistoryTest: a failing history test starts the run;
// options.pauseStatusFirst: the paused text is shown before the kill ends;
// options.stopClearsFirst: Stop clears the run before the kill ends.
export function createRunController(options) {
  const cmd = { ...defaultCommands, ...(options.commands || {}) };
  const texts = options.texts;
  const name = options.name;
  let state = {
    phase: PHASES.idle,
    statusText: '',
    percent: null,
    counts: null,
    log: emptyLog(),
    outcome: null, // 'success' | 'failed' | 'interrupted' | null, of the last run
    failure: '', // what a failed last run shows
    notice: '', // why a start was refused
    conflict: null, // { other: the name of the run a start would pause }
    account: null, // { key, text, source, sourceKey }: where the current run goes, when the dialog names one
    origin: null, // what the dialog built the current run's request from
  };
  let current = null; // { id, outstanding, stopRequested, secrets }
  let nextId = 1;
  let starting = false;
  let pendingStart = null; // the start that waits for the user's answer
  const listeners = new Set();

  const set = (patch) => {
    state = { ...state, ...patch };
    runChanged();
    listeners.forEach((l) => l());
  };

  function onLine(run, line) {
    if (current !== run) return;
    const r = readRunLine(line);
    if (r.kind === 'progress') {
      set(progressAfter(state, r));
    } else if (r.kind === 'status') {
      const text = redact(r.text, current.secrets);
      set({ statusText: text, log: appendLine(state.log, text) });
    }
  }

  // start({ mode, problem, historyPath, build, status, afterSuccess, secrets })
  //   mode: 'plain' | 'resume' | 'fresh'
  //   problem(): null or the reason the run cannot start (or a promise of it)
  //   historyPath(): the history file to test before a plain start, or null
  //   build(): the request; status: the first status text (optional)
  //   afterSuccess(): awaited before a successful run ends
  //   secrets: texts that never reach the log
  //   confirmed: the user has agreed to pause another dialog's run
  //   account: { key, text, source, sourceKey } of where the run goes and
  //     what it reads; a resume keeps the paused run's own
  //   origin: what the dialog built the request from; a resume of a paused
  //     run keeps the paused run's own (getState().origin), so that it
  //     sends the request the run was started with
  async function start(args) {
    const { mode, problem, historyPath, build, status, afterSuccess, secrets = [], confirmed = false } = args;
    const account = args.account || null;
    if (starting || state.phase === PHASES.running) return;
    starting = true;
    pendingStart = null;
    if (state.conflict) set({ conflict: null });
    try {
      const reason = problem ? await problem() : null;
      if (reason) {
        // The refusal stands alone: the last run's outcome is not shown above it.
        set({ notice: reason, outcome: null });
        return;
      }
      if (mode === 'plain' && historyPath) {
        let found = false;
        try {
          const path = await historyPath();
          if (path) found = (await cmd.exists(path)) === true;
        } catch (e) {
          if (!options.startOnFailedHistoryTest) {
            console.log(`${name} failed`, e);
            set({ notice: '' });
            return;
          }
          console.log('Failed to check history file', e);
        }
        if (found) {
          set({ phase: PHASES.incomplete, notice: '' });
          return;
        }
      }
      const others = liveRuns().filter((c) => c !== self);
      if (others.length > 0 && !confirmed) {
        pendingStart = { args, others };
        set({ conflict: { other: others[0].name }, notice: '' });
        return;
      }
      const run = { id: nextId++, outstanding: false, stopRequested: false, secrets };
      current = run;
      const patch = {
        phase: PHASES.running,
        notice: '',
        outcome: null,
        statusText: mode === 'resume' ? texts.resuming : texts.initializing,
      };
      if (mode !== 'resume') Object.assign(patch, { log: emptyLog(), percent: null, counts: null });
      if (mode !== 'resume' || !state.account) patch.account = account;
      if (mode !== 'resume' || state.phase !== PHASES.paused) patch.origin = args.origin ?? null;
      if (status) patch.statusText = status;
      set(patch);
      const request = build();
      if (options.killBeforeRun) {
        try {
          await cmd.kill();
        } catch (e) {
          // A failing kill before a run changes nothing: the run goes ahead.
        }
        if (current !== run || run.stopRequested) return;
      }
      run.outstanding = true;
      starting = false;
      await execute(run, request, afterSuccess);
    } finally {
      starting = false;
    }
  }

  const fail = (failure) => set({ phase: PHASES.idle, outcome: 'failed', statusText: failure, failure });

  async function execute(run, request, afterSuccess) {
    let reply;
    let error;
    let rejected = false;
    try {
      reply = await cmd.execute(request, (line) => onLine(run, line));
    } catch (e) {
      rejected = true;
      error = e;
    }
    run.outstanding = false;
    if (current !== run) return; // a newer run owns the dialog
    if (run.stopRequested) {
      // Paused or stopped: the answer of the killed request is no success.
      if (rejected) console.log(`${name} paused/stopped`);
      if (state.phase === PHASES.running) set({ phase: PHASES.idle });
      return;
    }
    if (rejected) {
      if (isTermination(error)) {
        console.log(`${name} paused/stopped`);
        set({ phase: PHASES.idle, outcome: 'interrupted', statusText: texts.interrupted });
      } else {
        console.log(`${name} failed`, error);
        fail(failureText(name, null));
      }
      return;
    }
    if (replyFailed(reply)) {
      console.log(`${name} failed`, reply);
      fail(redact(failureText(name, reply), run.secrets));
      return;
    }
    console.log(`${name} successful`, reply);
    set({ statusText: texts.completed, outcome: 'success' });
    if (afterSuccess) {
      try {
        await afterSuccess();
      } catch (e) {
        console.log('Failed to open the destination', e);
      }
    }
    if (current === run && state.phase === PHASES.running) set({ phase: PHASES.idle });
  }

  async function pause() {
    if (state.phase !== PHASES.running || !current) return;
    const run = current;
    run.stopRequested = true;
    set(options.pauseStatusFirst ? { phase: PHASES.paused, statusText: texts.paused } : { phase: PHASES.paused });
    try {
      await cmd.kill();
      if (current === run && state.phase === PHASES.paused && !options.pauseStatusFirst) {
        set({ statusText: texts.paused });
      }
    } catch (e) {
      console.log('Failed to pause', e);
    }
  }

  async function stop() {
    if (state.phase !== PHASES.running && state.phase !== PHASES.paused) return;
    const run = current;
    if (run) run.stopRequested = true;
    // A start or resume still asking about another dialog's run goes with
    // the run it would have continued.
    pendingStart = null;
    const cleared = {
      phase: PHASES.idle,
      statusText: '',
      percent: null,
      counts: null,
      outcome: null,
      account: null,
      origin: null,
      conflict: null,
    };
    // A paused run's request was ended by its Pause: its Stop ends nothing
    // in the engine, which may serve another dialog's run by now.
    if (state.phase === PHASES.paused) {
      set(cleared);
      return;
    }
    if (options.stopClearsFirst) set(cleared);
    try {
      await cmd.kill();
      if (!options.stopClearsFirst && current === run) set(cleared);
    } catch (e) {
      console.log('Failed to stop', e);
    }
  }

  // The user agreed: the other runs are paused, then the start goes on.
  async function confirmConflict() {
    const pending = pendingStart;
    pendingStart = null;
    if (!pending) return;
    set({ conflict: null });
    await Promise.all(pending.others.map((c) => c.pause()));
    await start({ ...pending.args, confirmed: true });
  }

  function cancelConflict() {
    pendingStart = null;
    if (state.conflict) set({ conflict: null });
  }

  const self = {
    name,
    getState: () => state,
    subscribe(l) {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    isLive: () => state.phase === PHASES.running,
    start,
    pause,
    stop,
    confirmConflict,
    cancelConflict,
    clearNotice: () => state.notice && set({ notice: '' }),
    // Forgets what the last run came to (and why a start was refused).
    clearOutcome: () => (state.outcome || state.notice) && set({ outcome: null, failure: '', notice: '' }),
    // Takes part in the page's one-live-run rule until the returned
    // function is called.
    register: () => registerRun(self),
  };
  return self;
}
