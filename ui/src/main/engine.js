// The one way the main window's page sends an engine request. Its requests
// only read, so one that a run's kill ended is asked again rather than read
// as a failure.
import { executeEngine } from '../platform/index.js';

// options.onAgain(): the request is sent again, its lines so far come again.
// options.textPieces: long strings of the reply may come in pieces.
export function execute(request, { onAgain = null, textPieces = false } = {}) {
  return executeEngine(request, { again: true, onAgain, textPieces });
}

// A rejection that a pause or stop of a run caused.
export function isTermination(error) {
  return String(error).includes('terminated');
}
