// The one way the main window's page sends an engine request. Its requests
// only read, so one that a run's kill ended is asked again rather than read
// as a failure.
import { executeEngine } from '../platform/index.js';

// options.textPieces: long strings of the reply may come in pieces.
export function execute(request, { textPieces = false } = {}) {
  return executeEngine(request, { again: true, textPieces });
}

// A rejection that a pause or stop of a run caused.
export function isTermination(error) {
  return String(error).includes('terminated');
}
