// The run controllers of the page (one per run dialog), so that a run that
// would end another knows of it, and quitting can pause what runs.
//
// The engine does one request at a time and a kill ends whatever it is
// doing, so only one run may be live: starting another pauses it first,
// after asking.

const controllers = new Set();
const listeners = new Set();
let live = [];

function refresh() {
  const now = Array.from(controllers).filter((c) => c.isLive());
  if (now.length === live.length && now.every((c, i) => c === live[i])) return;
  live = now;
  listeners.forEach((l) => l());
}

export function registerRun(controller) {
  controllers.add(controller);
  refresh();
  return () => {
    controllers.delete(controller);
    refresh();
  };
}

// A controller tells whenever its phase may have changed.
export const runChanged = refresh;

// The controllers whose run is live (running, not paused), as a list that
// changes only when they do.
export const liveRuns = () => live;

export function subscribeRuns(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// Pauses every live run, as Pause does, and waits for the kills; a kill
// that takes longer than `limit` ms is not waited for.
export function pauseLiveRuns(limit = 3000) {
  const pausing = Promise.all(live.map((c) => c.pause()));
  return Promise.race([pausing, new Promise((resolve) => setTimeout(resolve, limit))]);
}
