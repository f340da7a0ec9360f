// Engine requests and the lines and replies the engine sends back. Pages
// build every request through this module and read every line and reply
// through it. Everything here is a pure function.
export * from './requests.js';
export * from './lines.js';
export * from './replies.js';
export * from './dates.js';
export * from './history.js';
export * from './text.js';
export * from './longText.js';
export * from './textAttachment.js';
