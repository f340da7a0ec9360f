// One export or migration run at a time, with pause, stop, resume and the
// history-file test, written once for both run dialogs.
//
// Every start makes a run of its own (an id); the reply or rejection of a
// request only acts while its run is the current one and was not paused or
// stopped, so a late answer of an earlier run never changes the run that
// followed it. Lines of the engine are taken only while a run's request is
// outstanding; folder and message records never are.
import { executeSidecar, fileExists, killSidecar } from '../platform/index.js';
import { failureText, isTermination, progressAfter, readRunLine, replyFailed } from '../protocol/runs.js';
import { appendLine, emptyLog, redact } from './runLog.js';

export const PHASES = { idle: 'idle', incomplete: 'incomplete', running: 'running', paused: 'paused' };

const defaultCommands = { execute: executeSidecar, kill: killSidecar, exists: fileExists };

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
  };
  let current = null; // { id, outstanding, stopRequested, secrets }
  let nextId = 1;
  let starting = false;
  const listeners = new Set();

  const set = (patch) => {
    state = { ...state, ...patch };
    listeners.forEach((l) => l());
  };

  const live = () => current && current.outstanding;

  function onLine(line) {
    if (!live()) return;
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
  async function start({ mode, problem, historyPath, build, status, afterSuccess, secrets = [] }) {
    if (starting || state.phase === PHASES.running) return;
    starting = true;
    try {
      const reason = problem ? await problem() : null;
      if (reason) {
        set({ notice: reason });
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
      const run = { id: nextId++, outstanding: false, stopRequested: false, secrets };
      current = run;
      const patch = {
        phase: PHASES.running,
        notice: '',
        outcome: null,
        statusText: mode === 'resume' ? texts.resuming : texts.initializing,
      };
      if (mode !== 'resume') Object.assign(patch, { log: emptyLog(), percent: null, counts: null });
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
      reply = await cmd.execute(request);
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
    const cleared = { phase: PHASES.idle, statusText: '', percent: null, counts: null, outcome: null };
    if (options.stopClearsFirst) set(cleared);
    else if (state.phase === PHASES.paused) set({ phase: run && run.outstanding ? PHASES.running : PHASES.idle });
    try {
      await cmd.kill();
      if (!options.stopClearsFirst && current === run) set(cleared);
    } catch (e) {
      console.log('Failed to stop', e);
    }
  }

  return {
    getState: () => state,
    subscribe(l) {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    onLine,
    start,
    pause,
    stop,
    clearNotice: () => state.notice && set({ notice: '' }),
    // Forgets what the last run came to (and why a start was refused).
    clearOutcome: () => (state.outcome || state.notice) && set({ outcome: null, failure: '', notice: '' }),
  };
}
