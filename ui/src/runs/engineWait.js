// What a view says while its request waits behind a live run: the engine does
// one request at a time, so a listing or an item asked for during an export
// comes only once the run ends or is paused.
export function waitingBehindRun(runName, doing) {
  const run = runName.toLowerCase();
  return `Waiting for the ${run}: the engine does one job at a time and ${doing} once the ${run} ends or is paused.`;
}
