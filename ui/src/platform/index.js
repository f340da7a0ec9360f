// The one module of the pages that talks to the native side. Everything the
// pages need of the desktop program goes through here: the program's own
// commands, events, the window, dialogs, paths, files, the opener and the
// credential store.

function bridge() {
  const b = typeof window !== 'undefined' ? window.__QM__ : undefined;
  if (!b) throw new Error('the desktop program is not reachable from this page');
  return b;
}

// ---- commands and events ----

// Calls a command of the program with named arguments. Resolves with its
// result; rejects with the error text (a string). `settled(ok)`, when
// given, runs the moment the answer arrives, before any event the shell sent
// after it. With options.textPieces, long strings of the result may come as
// texts in pieces (isTextPieces). Components use the named functions below,
// not this.
export function invoke(command, args = {}, settled = undefined, options = undefined) {
  try {
    return bridge().invoke(command, args, settled, options);
  } catch (e) {
    return Promise.reject(String(e && e.message ? e.message : e));
  }
}

// Whether a value of a result is a text in pieces: a frozen { pieces,
// length }, its pieces the strings that make it in order.
export function isTextPieces(value) {
  const b = typeof window !== 'undefined' ? window.__QM__ : undefined;
  return !!(b && typeof b.isTextPieces === 'function' && b.isTextPieces(value));
}

const errorText = (e) => (typeof e === 'string' ? e : String(e && e.message ? e.message : e));

// Calls `handler({ event, payload })` for every event of that name from the
// moment the shell has taken the listener. Resolves with a function that
// stops listening. The page API keeps the shell sending an event for as long
// as any listener of the page has it or is still being attached, so that a
// listener that goes never undoes one that is on its way.
export function listen(event, handler) {
  try {
    return Promise.resolve(bridge().listen(event, handler)).catch((e) => {
      throw errorText(e);
    });
  } catch (e) {
    return Promise.reject(errorText(e));
  }
}

// The engine's output lines, one event each (the payload is the line).
export const SIDECAR_LOG = 'sidecar-log';

export function onSidecarLog(handler) {
  return listen(SIDECAR_LOG, (e) => handler(e.payload));
}

// The shell's file drops on this window: handlers.enter(), handlers.leave()
// and handlers.drop(paths). Resolves with a function that detaches all three.
export async function onFileDrop({ enter, leave, drop }) {
  const stops = [];
  try {
    // The drop first and the entry last: a drag that the page has seen
    // enter always has its drop and its leaving heard.
    stops.push(await listen('drag-drop', (e) => drop && drop((e.payload && e.payload.paths) || [])));
    stops.push(await listen('drag-leave', () => leave && leave()));
    stops.push(await listen('drag-enter', () => enter && enter()));
  } catch (e) {
    stops.forEach((s) => s());
    throw e;
  }
  return () => stops.forEach((s) => s());
}

// ---- the engine ----

export { executeEngine, executeRead, killEngine } from './engine.js';

// ---- the program's local-file commands ----

// Whether a file or folder exists at the path.
export const fileExists = (path) => invoke('check_file_exists', { path });
// Opens a folder in the file manager, making it first when it is missing.
export const openFolder = (path) => invoke('open_folder', { path });
// The archives (.pst, .ost) in a folder and its sub-folders.
export const scanFolderForArchives = (folderPath) => invoke('scan_for_pst_files', { folderPath });
// The archives among dropped paths, folders searched.
export const scanPathsForArchives = (paths) => invoke('scan_paths_for_pst_files', { paths });

// ---- the sign-in commands ----

// Waits on 127.0.0.1:`port` for the browser's redirect carrying `state`;
// resolves with the authorization code.
export const startOAuthListener = (port, state) => invoke('start_oauth_server', { port, state });
// Redeems a code at a token endpoint; resolves with the endpoint's answer
// text, whatever its status.
export const exchangeOAuthToken = ({ url, clientId, codeVerifier, code, redirectUri }) =>
  invoke('exchange_oauth_token', { url, clientId, codeVerifier, code, redirectUri });
// Asks the provider's profile endpoint about the signed-in user; resolves
// with the answer text.
export const fetchUserEmail = (provider, token) => invoke('fetch_user_email', { provider, token });

// What a rejection of startOAuthListener says: the listener's own time
// limit passed ({ kind: 'timeout' }), the provider refused the sign-in in
// the browser ({ kind: 'refused', reason: its error and description }), or
// anything else ({ kind: 'other' }).
const LISTENER_TIMEOUT = /^No sign-in redirect arrived within /;
const LISTENER_REFUSED = 'Authorization failed: ';

export function listenerFailure(text) {
  const t = typeof text === 'string' ? text : '';
  if (LISTENER_TIMEOUT.test(t)) return { kind: 'timeout' };
  if (t.startsWith(LISTENER_REFUSED)) return { kind: 'refused', reason: t.slice(LISTENER_REFUSED.length) };
  return { kind: 'other' };
}

// ---- the calling window ----

export const minimizeWindow = () => invoke('window|minimize');
export const toggleMaximizeWindow = () => invoke('window|toggle_maximize');
export const closeWindow = () => invoke('window|close');
export const startDragging = () => invoke('window|start_dragging');

// Marks an element as a drag region: pressing there moves the window and a
// double click toggles maximize (spread into the element's props).
export const dragRegion = { 'data-qm-drag-region': '' };

// ---- dialogs ----

// options: { directory, multiple, filters: [{ name, extensions }], defaultPath, title }.
// Resolves with a path, a list of paths (multiple) or null when cancelled.
export const openDialog = (options = {}) => invoke('dialog|open', options);
// options: { filters, defaultPath, title }. Resolves with a path or null.
export const saveDialog = (options = {}) => invoke('dialog|save', options);
// A modal message box with one text and an OK button.
export const messageDialog = (message, options = {}) =>
  invoke('dialog|message', { ...options, message: String(message) });

// ---- paths and files ----

export const desktopDir = () => invoke('path|resolve_directory', { directory: 'desktop' });
export const joinPath = (...paths) => invoke('path|join', { paths });
export const parentFolder = (path) => invoke('path|dirname', { path });
export const baseName = (path) => invoke('path|basename', { path });
export const isAbsolutePath = (path) => invoke('path|is_absolute', { path });
// Writes a text file; only paths picked in a dialog during this run are allowed.
export const writeTextFile = (path, contents) => invoke('fs|write_text_file', { path, contents });

// ---- opening with the default handler ----

// Web addresses, mail and phone links.
export const openUrl = (url) => invoke('opener|open_url', { url });
// A target for the system's default handler (http, https, mailto, tel).
export const openWithDefaultHandler = (target) => invoke('process|open', { path: target });
// Opens a file or folder with the system's default application.
export const openPath = (path) => invoke('opener|open_path', { path });
// Shows an item in its folder.
export const revealItemInDir = (path) => invoke('opener|reveal_item_in_dir', { path });

// ---- the credential store (through the program's commands) ----

// Resolves with the stored secret, or null when none is stored.
export const getCredential = (key) => invoke('credential_get', { key });
export const setCredential = (key, value) => invoke('credential_set', { key, value });
export const deleteCredential = (key) => invoke('credential_delete', { key });
