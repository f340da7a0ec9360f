// A page's outbox as the window shell keeps it: answers and events in the
// order queued, written as the script text of one call of the page API's
// batch entry; events of one name that follow each other share one item; a
// batch is cut before it would pass about 256 KiB; one evaluation at a time,
// and after one that held the page for a frame a short pause before the next.
// An item whose text passes a batch goes ahead in parts, evaluations of
// `window.__QM__._part(index, "<slice>")` of at most a batch each, cut at
// whole UTF-8 characters, and then as a reference among the other items: 2,
// call, ok, parts for an answer; 3, name, parts for events. A long answer
// whose string values (not names) hold TEXT_BYTES or more sends each of them
// as text parts (slices of its own literal, so each part is a slice of the
// string), then the rest: [the value with each of them null, the path to
// each]; its item is 4, call, ok, the parts of each string, the parts of the
// rest. All the parts of one item are numbered from 0 on.
// An answer that no event is tied to (`ahead`) goes ahead of every event and
// in-turn answer that waits, in batches of such answers gathered while they
// wait, behind the answers ahead before it, the batch with the page and the
// rest of an item whose parts the page is being sent.
import { scriptJson } from './script-json.js';

export const BATCH_START = 'window.__QM__._batch([';
export const BATCH_BYTES = 256 * 1024;

// The length of byte `b` of UTF-8 text within a string literal.
const escapedSize = (b) => (b === 0x22 || b === 0x5c ? 2 : b < 0x20 ? 6 : 1);
const escapeText = (text) =>
  // A quote, a backslash or a control character (anything below a space).
  text.replace(/["\\]|[^ -\uffff]/g, (c) =>
    c === '"' || c === '\\' ? '\\' + c : '\\u00' + c.charCodeAt(0).toString(16).padStart(2, '0'),
  );
const TEXT_BYTES = 64 * 1024;
const PART_END = '")';

// The UTF-16 unit of the escape \\uXXXX at `at` of bytes, or -1.
function escapedUnit(bytes, at) {
  if (at + 6 > bytes.length || bytes[at] !== 0x5c || bytes[at + 1] !== 0x75) return -1;
  const hex = bytes.subarray(at + 2, at + 6).toString('latin1');
  return /^[0-9a-fA-F]{4}$/.test(hex) ? parseInt(hex, 16) : -1;
}

// The bytes at `at` that no part may cut: an escape (both halves of an
// escaped surrogate pair) or a whole UTF-8 character.
function tokenSize(bytes, at) {
  const c = bytes[at];
  let size = 1;
  if (c === 0x5c) {
    const unit = escapedUnit(bytes, at);
    size = unit < 0 ? 2 : 6;
    if (unit >= 0xd800 && unit <= 0xdbff) {
      const low = escapedUnit(bytes, at + 6);
      if (low >= 0xdc00 && low <= 0xdfff) size = 12;
    }
  } else if ((c & 0xe0) === 0xc0) size = 2;
  else if ((c & 0xf0) === 0xe0) size = 3;
  else if ((c & 0xf8) === 0xf0) size = 4;
  return Math.min(size, bytes.length - at);
}

const PART_START = 'window.__QM__._part(';
const HELD_MS = 12;
const PAUSE_MS = 4;

export class PageOutbox {
  // evaluate(script) runs a batch in the page and resolves when it has run;
  // next() is called whenever another batch may go.
  constructor(evaluate, next) {
    this._evaluate = evaluate;
    this._next = next;
    this.outbox = '';
    this.lastEvent = null;
    this.sealed = [];
    this.ahead = [];
    this.aheadTakesMore = false; // the last batch of `ahead` gathers more
    this.partsOf = null; // the queue whose item's parts the page is being sent
    this.evaluating = false;
    this.batchesSent = 0;
  }

  get waiting() {
    return this.ahead.length > 0 || this.sealed.length > 0 || this.outbox !== '';
  }

  get busy() {
    return this.evaluating || this.waiting;
  }

  // An answer: the call id, ok, and the value as script text; `ahead` for
  // one that no event is tied to.
  answer(id, ok, valueText, { ahead = false } = {}) {
    const queue = ahead ? this.ahead : this.sealed;
    const place = ahead
      ? (item, parted) => this._aheadItem(item, parted)
      : (item, parted) => (parted ? this._enqueueReference(item) : this._enqueue(item));
    if (Buffer.byteLength(valueText) > BATCH_BYTES && this._answerWithTexts(id, ok, valueText, queue, place)) return;
    if (Buffer.byteLength(valueText) > BATCH_BYTES) {
      const parts = this._parts(valueText, 0, queue);
      place(`2,${id},${ok ? 'true' : 'false'},${parts}`, true);
      return;
    }
    place(`1,${id},${ok ? 'true' : 'false'},${valueText}`, false);
  }

  // Events of one name: their payloads as script text joined by commas.
  events(event, payloads) {
    if (Buffer.byteLength(payloads) + 2 > BATCH_BYTES) {
      const parts = this._parts('[' + payloads + ']');
      this._enqueueReference(`3,${JSON.stringify(event)},${parts}`);
      return;
    }
    if (this.outbox !== '' && this.outbox.length + payloads.length > BATCH_BYTES) this._seal();
    if (this.outbox !== '' && this.lastEvent === event) {
      this.outbox = this.outbox.slice(0, -1) + ',';
    } else {
      this.outbox = this.outbox === '' ? BATCH_START : this.outbox + ',';
      this.outbox += '0,' + JSON.stringify(event) + ',[';
      this.lastEvent = event;
    }
    this.outbox += payloads + ']';
  }

  // Sends the next batch unless one is running. With `sealedOnly`, only a
  // batch that its size has already cut goes.
  send({ sealedOnly = false } = {}) {
    if (this.evaluating) return;
    // The rest of an item's parts first, then the answers ahead.
    let queue = this.partsOf;
    if (!queue || queue.length === 0) queue = this.ahead.length > 0 ? this.ahead : this.sealed;
    if (queue.length === 0) {
      if (this.outbox === '' || sealedOnly) return;
      this._seal();
    }
    const script = queue.shift();
    this.partsOf = script.startsWith(PART_START) ? queue : null;
    this.evaluating = true;
    this.batchesSent += 1;
    const sent = Date.now();
    const done = () => {
      const go = () => {
        this.evaluating = false;
        this._next();
      };
      if (this.waiting && Date.now() - sent >= HELD_MS) setTimeout(go, PAUSE_MS);
      else go();
    };
    this._evaluate(script).then(done, done);
  }

  _enqueue(item) {
    if (this.outbox !== '' && this.outbox.length + item.length > BATCH_BYTES) this._seal();
    this.outbox = this.outbox === '' ? BATCH_START : this.outbox + ',';
    this.outbox += item;
    this.lastEvent = null;
  }

  // The item of what went in parts: the evaluation that reads the parts
  // does nothing more.
  _enqueueReference(item) {
    this._enqueue(item);
    this._seal();
  }

  // An answer ahead: joins the last batch of them while it has room.
  _aheadItem(item, parted) {
    const last = this.ahead.length - 1;
    if (
      !parted &&
      this.aheadTakesMore &&
      last >= 0 &&
      Buffer.byteLength(this.ahead[last]) + 1 + Buffer.byteLength(item) <= BATCH_BYTES
    ) {
      this.ahead[last] = this.ahead[last].slice(0, -2) + ',' + item + '])';
      return;
    }
    this.ahead.push(BATCH_START + item + '])');
    // The evaluation that reads an item's parts does nothing more.
    this.aheadTakesMore = !parted;
  }

  _answerWithTexts(id, ok, valueText, queue, place) {
    const counts = [];
    const paths = [];
    let parts = 0;
    // The value's text with each long string null, its parts queued and its
    // path noted on the way.
    const write = (value, path) => {
      if (typeof value === 'string' && Buffer.byteLength(value) >= TEXT_BYTES) {
        const n = this._textParts(scriptJson(value).slice(1, -1), parts, queue);
        counts.push(n);
        parts += n;
        paths.push(path);
        return 'null';
      }
      if (Array.isArray(value)) return '[' + value.map((v, i) => write(v, [...path, i])).join(',') + ']';
      if (value !== null && typeof value === 'object') {
        const keys = Object.keys(value).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
        return '{' + keys.map((k) => scriptJson(k) + ':' + write(value[k], [...path, k])).join(',') + '}';
      }
      return scriptJson(value);
    };
    const rest = '[' + write(JSON.parse(valueText), []) + ',' + scriptJson(paths) + ']';
    if (counts.length === 0) return false;
    const restParts = this._parts(rest, parts, queue);
    place(`4,${id},${ok ? 'true' : 'false'},[${counts.join(',')}],${restParts}`, true);
    return true;
  }

  // Queues the contents of a string literal as parts that are slices of it,
  // behind `queue` (`sealed` or `ahead`); gives how many.
  _textParts(literal, first, queue) {
    this._beforeParts(queue);
    const bytes = Buffer.from(literal, 'utf8');
    let count = 0;
    for (let at = 0; at < bytes.length; count += 1) {
      const start = `window.__QM__._part(${first + count},"`;
      const room = BATCH_BYTES - start.length - PART_END.length;
      const out = [];
      let written = 0;
      let end = at;
      while (end < bytes.length) {
        const size = tokenSize(bytes, end);
        const control = bytes[end] < 0x20;
        const length = control ? 6 : size;
        if (written + length > room && end > at) break;
        out.push(control ? Buffer.from(escapeText(String.fromCharCode(bytes[end]))) : bytes.subarray(end, end + size));
        written += length;
        end += size;
      }
      queue.push(start + Buffer.concat(out).toString('utf8') + PART_END);
      at = end;
    }
    return count;
  }

  // Queues `text` as parts behind what waits in `queue`; gives how many.
  _parts(text, first = 0, queue = this.sealed) {
    this._beforeParts(queue);
    const bytes = Buffer.from(text, 'utf8');
    let count = 0;
    for (let at = 0; at < bytes.length; count += 1) {
      const start = `window.__QM__._part(${first + count},"`;
      let room = BATCH_BYTES - start.length - 2;
      let end = at;
      while (end < bytes.length && escapedSize(bytes[end]) <= room) {
        room -= escapedSize(bytes[end]);
        end += 1;
      }
      if (end < bytes.length) {
        let whole = end;
        while (whole > at && (bytes[whole] & 0xc0) === 0x80) whole -= 1;
        if (whole > at) end = whole;
      }
      queue.push(start + escapeText(bytes.subarray(at, end).toString('utf8')) + '")');
      at = end;
    }
    return count;
  }

  // Parts go behind what waits in their queue: in turn, behind the batch
  // being gathered; ahead, after a batch that takes no more.
  _beforeParts(queue) {
    if (queue === this.ahead) this.aheadTakesMore = false;
    else if (this.outbox !== '') this._seal();
  }

  _seal() {
    this.sealed.push(this.outbox + '])');
    this.outbox = '';
    this.lastEvent = null;
  }
}
