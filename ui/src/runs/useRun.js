// A run controller for the life of a dialog and its state as React state.
// The controller takes part in the page's one-live-run rule while the
// dialog is mounted; the runs live now, for the quit confirmation.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { createRunController } from './runController.js';
import { liveRuns, subscribeRuns } from './runRegistry.js';

export function useRun(options) {
  const [run] = useState(() => createRunController(options));
  const state = useSyncExternalStore(run.subscribe, run.getState);
  useEffect(() => run.register(), [run]);
  return [state, run];
}

// The names of the runs that are live ("Export", "Migration").
export function useLiveRuns() {
  const live = useSyncExternalStore(subscribeRuns, liveRuns);
  return live.map((c) => c.name);
}
