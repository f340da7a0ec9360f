// The text of an HTML body, for one too large to lay out as a document:
// tags dropped (line breaks where blocks, rows and breaks were), the
// contents of scripts, styles and comments dropped, white space collapsed
// as a document would show it, character references decoded. Worked in
// steps of a bounded size, so that no step holds the page for long. The HTML
// may be one string or its pieces in order (longText.js); a long text comes
// out in pieces too.

// HTML bodies longer than this show as text (with a choice to show the
// document anyway).
export const LONG_HTML = 256 * 1024;
const STEP_CHARS = 64 * 1024;
// The text is gathered into pieces of about this many characters.
const PIECE_CHARS = 256 * 1024;

const BREAKS = new Set([
  'br',
  'p',
  'div',
  'tr',
  'li',
  'dt',
  'dd',
  'table',
  'ul',
  'ol',
  'dl',
  'blockquote',
  'pre',
  'hr',
  'h1',
  'h2',
  'h3',
  'h4',
  'h5',
  'h6',
  'section',
  'article',
  'header',
  'footer',
  'address',
  'title',
]);
const SCRIPT_END = /<\/script/gi;
const STYLE_END = /<\/style/gi;
// Table cells part their texts with a space.
const CELLS = new Set(['td', 'th']);
const NAMED = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0' };
const TOKEN = /<!--|<\/?([a-zA-Z][a-zA-Z0-9-]*)[^>]*>|&(#[0-9]+|#[xX][0-9a-fA-F]+|[a-zA-Z]+);/g;

function reference(name, whole) {
  if (name[0] !== '#') return Object.hasOwn(NAMED, name) ? NAMED[name] : whole;
  const code = name[1] === 'x' || name[1] === 'X' ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
  return code > 0 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff) ? String.fromCodePoint(code) : whole;
}

// A converter fed the HTML in order, piece by piece.
export class HtmlText {
  constructor() {
    this.parts = [];
    this.partsLength = 0;
    this.pieces = [];
    this.skipUntil = null; // '-->', '</script' or '</style' while inside one
    this.space = false; // white space seen since the last text
    this.atLineStart = true;
  }

  _text(t) {
    if (t === '') return;
    const collapsed = t.replace(/[ \t\r\n\f]+/g, ' ');
    if (collapsed === ' ') {
      this.space = true;
      return;
    }
    const lead = collapsed.charCodeAt(0) === 32;
    const trail = collapsed.charCodeAt(collapsed.length - 1) === 32;
    const core = collapsed.slice(lead ? 1 : 0, trail ? -1 : undefined);
    if ((this.space || lead) && !this.atLineStart) this._out(' ');
    this._out(core);
    this.space = trail;
    this.atLineStart = false;
  }

  _out(t) {
    this.parts.push(t);
    this.partsLength += t.length;
    if (this.partsLength >= PIECE_CHARS) this._piece();
  }

  _piece() {
    if (this.parts.length > 0) this.pieces.push(this.parts.join('').replace(/\u00a0/g, ' '));
    this.parts = [];
    this.partsLength = 0;
  }

  _break() {
    if (!this.atLineStart) this._out('\n');
    this.atLineStart = true;
    this.space = false;
  }

  // Takes html up to a point where no tag is cut; returns what was left.
  feed(html) {
    let p = 0;
    for (;;) {
      if (this.skipUntil !== null) {
        const comment = this.skipUntil === '-->';
        let at = html.indexOf('-->', p);
        if (!comment) {
          const end = this.skipUntil === '</script' ? SCRIPT_END : STYLE_END;
          end.lastIndex = p;
          at = end.test(html) ? end.lastIndex - this.skipUntil.length : -1;
        }
        // The end may be cut in two: its start goes on to the next piece.
        if (at < 0) return html.slice(Math.max(p, html.length - this.skipUntil.length));
        const close = comment ? at + 2 : html.indexOf('>', at);
        if (close < 0) return html.slice(at);
        p = close + 1;
        this.skipUntil = null;
      }
      TOKEN.lastIndex = p;
      const m = TOKEN.exec(html);
      if (!m) {
        const rest = html.slice(p);
        const lt = rest.lastIndexOf('<');
        const amp = rest.lastIndexOf('&');
        const keep = Math.max(lt, amp > rest.length - 12 ? amp : -1);
        this._text(keep >= 0 ? rest.slice(0, keep) : rest);
        return keep >= 0 ? rest.slice(keep) : '';
      }
      this._text(html.slice(p, m.index));
      p = m.index + m[0].length;
      if (m[0] === '<!--') this.skipUntil = '-->';
      else if (m[2] !== undefined) this._text(reference(m[2], m[0]).replace(/ /g, '\u00a0'));
      else {
        const name = m[1].toLowerCase();
        const closing = m[0][1] === '/';
        if (!closing && (name === 'script' || name === 'style')) this.skipUntil = `</${name}`;
        else if (BREAKS.has(name)) this._break();
        else if (CELLS.has(name)) this.space = true;
      }
    }
  }

  // The text: one string, or its pieces when it took more than one.
  end(rest) {
    this._text(rest);
    this._piece();
    if (this.pieces.length <= 1) return this.pieces.length === 1 ? this.pieces[0] : '';
    return Object.freeze(this.pieces);
  }
}

// Steps of the HTML, each at most STEP_CHARS of it, slices of its pieces.
function* htmlSteps(html) {
  for (const piece of typeof html === 'string' ? [html] : html) {
    for (let p = 0; p < piece.length; p += STEP_CHARS) yield piece.slice(p, p + STEP_CHARS);
  }
}

// The text of html, in steps; calls done(text) at the end. Returns a
// function that stops the work.
export function htmlTextInSteps(html, done, schedule = (f) => setTimeout(f, 0)) {
  const conv = new HtmlText();
  const steps = htmlSteps(html);
  let ahead = steps.next();
  let carry = '';
  let stopped = false;
  const step = () => {
    if (stopped) return;
    const piece = carry + (ahead.done ? '' : ahead.value);
    ahead = steps.next();
    if (ahead.done) {
      done(conv.end(conv.feed(piece)));
      return;
    }
    carry = conv.feed(piece);
    schedule(step);
  };
  schedule(step);
  return () => {
    stopped = true;
  };
}
