// The text of an HTML body, for one too large to lay out as a document:
// tags dropped (line breaks where blocks, rows and breaks were), the
// contents of scripts, styles and comments dropped, white space collapsed
// as a document would show it, character references decoded. Worked in
// steps of a bounded size, so that no step holds the page for long. The HTML
// may be one string or a text in pieces (longText.js); a long text comes out
// in pieces too.
import { Parser } from 'htmlparser2';
import { piecesText, textLength, textPiecesOf } from '../protocol/longText.js';

// HTML bodies longer than this show as text (with a choice to show the
// document anyway). Measured in the program: a newsletter of styles, a
// heading, bold text, a long table and a small inline logo holds the window
// for 0.4 s when drawn at 300 KB, about 1 s at 1 MB, 2.5 s at 2 MB.
export const LONG_HTML = 512 * 1024;
// HTML bodies of more elements than this show as text too: drawing costs by
// the element more than by the character. Measured in the program: at the
// size limit a newsletter like the one above holds 15,000 to 32,000
// elements (by how much text its table rows hold); bodies under that limit
// of 42,000 table cells, 55,000 bold runs or 90,000 divs held the window
// for 0.7 to 1 s, 60,000 paragraphs in nested lists for 2.8 s.
export const LONG_HTML_ELEMENTS = 32 * 1024;
const TAG = /<(\/?)([A-Za-z][A-Za-z0-9]*)/g;
// The longest start of a tag that this count needs to see whole ("</br").
const TAG_HEAD = 4;

// The elements that the tags of `html` make, counted only until the bound
// is passed: each start tag, each "</br>" (a line break) and each "</p>"
// past the paragraphs opened (each an empty paragraph); other end tags make
// none.
class ElementCount {
  constructor() {
    this.elements = 0;
    this.paragraphs = 0;
    this.carry = '';
  }

  get total() {
    return this.elements + Math.max(0, -this.paragraphs);
  }

  add(text) {
    TAG.lastIndex = 0;
    for (let m; (m = TAG.exec(text)) !== null && this.elements <= LONG_HTML_ELEMENTS;) {
      const name = m[2].length <= 2 ? m[2].toLowerCase() : '';
      if (m[1] === '') {
        this.elements += 1;
        if (name === 'p') this.paragraphs += 1;
      } else if (name === 'br') this.elements += 1;
      else if (name === 'p') this.paragraphs -= 1;
    }
  }

  // A piece of the HTML; a tag's start cut at its end waits for the next.
  piece(p) {
    const text = this.carry + p;
    const k = text.lastIndexOf('<');
    const cut = k >= 0 && text.length - k <= TAG_HEAD ? k : text.length;
    this.add(text.slice(0, cut));
    this.carry = text.slice(cut);
  }

  end() {
    this.add(this.carry);
    this.carry = '';
    return this.total;
  }
}

// Whether an HTML body is too large to lay out as a document: by its
// characters, or by the elements its tags make.
export function htmlTooLarge(html) {
  if (textLength(html) > LONG_HTML) return true;
  const count = new ElementCount();
  for (const piece of textPiecesOf(html)) {
    count.piece(piece);
    if (count.total > LONG_HTML_ELEMENTS) return true;
  }
  return count.end() > LONG_HTML_ELEMENTS;
}
const STEP_CHARS = 128 * 1024;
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
// Table cells part their texts with a space.
const CELLS = new Set(['td', 'th']);
// Elements whose content is no text of the document.
const HIDDEN = new Set(['script', 'style', 'template', 'noscript']);

// A converter fed the HTML in order, piece by piece. The HTML itself is
// read by a streaming parser that keeps its place between pieces, so each
// character is read once, however long a tag or a picture's data is, and
// that decodes every character reference the HTML standard names.
export class HtmlText {
  // pieceChars: about how many characters each piece of the text holds.
  constructor(pieceChars = PIECE_CHARS) {
    this.pieceChars = pieceChars;
    this.parts = [];
    this.partsLength = 0;
    this.pieces = [];
    this.hidden = 0; // depth inside script, style and the like
    this.space = false; // white space seen since the last text
    this.atLineStart = true;
    this.parser = new Parser(
      {
        onopentag: (name) => this._tag(name, true),
        onclosetag: (name) => this._tag(name, false),
        ontext: (t) => {
          if (this.hidden === 0) this._text(t);
        },
      },
      { decodeEntities: true, lowerCaseTags: true },
    );
  }

  _tag(name, opening) {
    if (HIDDEN.has(name)) this.hidden = Math.max(0, this.hidden + (opening ? 1 : -1));
    else if (this.hidden > 0) return;
    else if (BREAKS.has(name)) this._break();
    else if (CELLS.has(name)) this.space = true;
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
    if (this.partsLength >= this.pieceChars) this._piece();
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

  // Takes the next piece of the HTML.
  feed(html) {
    this.parser.write(html);
  }

  // The text: one string, or a text in pieces when it took more than one.
  end() {
    this.parser.end();
    this._piece();
    return piecesText(this.pieces);
  }
}

// Steps of the HTML, each at most STEP_CHARS of it, slices of its pieces.
function* htmlSteps(html) {
  for (const piece of textPiecesOf(html)) {
    for (let p = 0; p < piece.length; p += STEP_CHARS) yield piece.slice(p, p + STEP_CHARS);
  }
}

// The text of html, in steps; calls done(text) at the end. Returns a
// function that stops the work.
export function htmlTextInSteps(html, done, schedule = (f) => setTimeout(f, 0), pieceChars = PIECE_CHARS) {
  const conv = new HtmlText(pieceChars);
  const steps = htmlSteps(html);
  let stopped = false;
  const step = () => {
    if (stopped) return;
    const next = steps.next();
    if (next.done) {
      done(conv.end());
      return;
    }
    conv.feed(next.value);
    schedule(step);
  };
  schedule(step);
  return () => {
    stopped = true;
  };
}
