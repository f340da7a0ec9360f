// A page's outbox as the window shell keeps it: answers and events in the
// order queued, written as the script text of one call of the page API's
// batch entry; events of one name that follow each other share one item; a
// batch is cut before it would pass about 256 KiB; one evaluation at a time,
// and after one that held the page for a frame a short pause before the next.
// An item whose text passes a batch goes ahead in parts, evaluations of
// `window.__QM__._part(index, "<slice>")` of at most a batch each, cut at
// whole UTF-8 characters, and then as a reference among the other items: 2,
// call, ok, parts for an answer; 3, name, parts for events.
export const BATCH_START = 'window.__QM__._batch([';
export const BATCH_BYTES = 256 * 1024;

// The length of byte `b` of UTF-8 text within a string literal.
const escapedSize = (b) => (b === 0x22 || b === 0x5c ? 2 : b < 0x20 ? 6 : 1);
const escapeText = (text) =>
  // A quote, a backslash or a control character (anything below a space).
  text.replace(/["\\]|[^ -\uffff]/g, (c) =>
    c === '"' || c === '\\' ? '\\' + c : '\\u00' + c.charCodeAt(0).toString(16).padStart(2, '0'),
  );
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
    this.evaluating = false;
    this.batchesSent = 0;
  }

  get waiting() {
    return this.sealed.length > 0 || this.outbox !== '';
  }

  get busy() {
    return this.evaluating || this.waiting;
  }

  // An answer: the call id, ok, and the value as script text.
  answer(id, ok, valueText) {
    if (Buffer.byteLength(valueText) > BATCH_BYTES) {
      const parts = this._parts(valueText);
      this._enqueue(`2,${id},${ok ? 'true' : 'false'},${parts}`);
      return;
    }
    this._enqueue(`1,${id},${ok ? 'true' : 'false'},${valueText}`);
  }

  // Events of one name: their payloads as script text joined by commas.
  events(event, payloads) {
    if (Buffer.byteLength(payloads) + 2 > BATCH_BYTES) {
      const parts = this._parts('[' + payloads + ']');
      this._enqueue(`3,${JSON.stringify(event)},${parts}`);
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
    if (this.sealed.length === 0) {
      if (this.outbox === '' || sealedOnly) return;
      this._seal();
    }
    const script = this.sealed.shift();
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

  // Queues `text` as parts behind what waits; gives how many.
  _parts(text) {
    if (this.outbox !== '') this._seal();
    const bytes = Buffer.from(text, 'utf8');
    let count = 0;
    for (let at = 0; at < bytes.length; count += 1) {
      const start = `window.__QM__._part(${count},"`;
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
      this.sealed.push(start + escapeText(bytes.subarray(at, end).toString('utf8')) + '")');
      at = end;
    }
    return count;
  }

  _seal() {
    this.sealed.push(this.outbox + '])');
    this.outbox = '';
    this.lastEvent = null;
  }
}
