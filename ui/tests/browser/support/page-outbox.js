// A page's outbox as the window shell keeps it: answers and events in the
// order queued, written as the script text of one call of the page API's
// batch entry; events of one name that follow each other share one item; a
// batch is cut before it would pass about 256 KiB; one evaluation at a time,
// and after one that held the page for a frame a short pause before the next.
export const BATCH_START = 'window.__QM__._batch([';
export const BATCH_BYTES = 256 * 1024;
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
    this._enqueue(`1,${id},${ok ? 'true' : 'false'},${valueText}`);
  }

  // Events of one name: their payloads as script text joined by commas.
  events(event, payloads) {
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

  _seal() {
    this.sealed.push(this.outbox + '])');
    this.outbox = '';
    this.lastEvent = null;
  }
}
