// The one way the main window's page sends an engine request.
import { invoke } from '../platform/index.js';

export function execute(request) {
  return invoke('execute_sidecar', { request });
}

// A rejection that a pause or stop of a run caused.
export function isTermination(error) {
  return String(error).includes('terminated');
}
