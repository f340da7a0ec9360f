// The one way the main window's page sends an engine request. Its requests
// only read, so one that a run's kill ended is asked again rather than read
// as a failure.
import { executeEngine } from '../platform/index.js';

export function execute(request) {
  return executeEngine(request, { again: true });
}

// A rejection that a pause or stop of a run caused.
export function isTermination(error) {
  return String(error).includes('terminated');
}
