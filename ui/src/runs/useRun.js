// A run controller for the life of a dialog, its state as React state, and
// the "sidecar-log" listener attached once at mount.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { onSidecarLog } from '../platform/index.js';
import { createRunController } from './runController.js';

export function useRun(options) {
  const [run] = useState(() => createRunController(options));
  const state = useSyncExternalStore(run.subscribe, run.getState);
  useEffect(() => {
    let stop = null;
    let gone = false;
    onSidecarLog((line) => {
      if (!gone) run.onLine(line);
    })
      .then((s) => (gone ? s() : (stop = s)))
      .catch((e) => console.log('Failed to listen to the engine:', e));
    return () => {
      gone = true;
      if (stop) stop();
    };
  }, [run]);
  return [state, run];
}
