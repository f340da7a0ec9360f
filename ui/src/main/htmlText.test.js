import { describe, expect, test, vi } from 'vitest';
import { HtmlText, htmlTextInSteps, htmlTooLarge, LONG_HTML, LONG_HTML_ELEMENTS } from './htmlText.js';
import { isPieces, piecesText, textPiecesOf } from '../protocol/longText.js';

// The text as one string, and how many pieces it came in.
const inPieces = (html, pieceChars) =>
  new Promise((resolve) => {
    const queue = [];
    htmlTextInSteps(
      html,
      (t) => resolve({ text: textPiecesOf(t).join(''), pieces: isPieces(t) ? t.pieces.length : 1 }),
      (f) => queue.push(f),
      pieceChars,
    );
    while (queue.length) queue.shift()();
  });
const textOf = async (html) => (await inPieces(html)).text;

// html cut into pieces of `size` characters, as a text in pieces.
const cut = (html, size) => {
  const pieces = [];
  for (let at = 0; at < html.length; at += size) pieces.push(html.slice(at, at + size));
  return piecesText(pieces);
};

describe('the text of an HTML body', () => {
  test.each([
    ['paragraphs and breaks', '<p>one</p><p>two<br>three</p>', 'one\ntwo\nthree\n'],
    ['white space collapses', '<div>  a \n\t b  </div>', 'a b\n'],
    ['scripts, styles and comments go', 'x<script>var a = "<p>";</script><style>p{}</style><!-- <p>no</p> -->y', 'xy'],
    [
      'references',
      '&lt;b&gt; &amp; &quot;q&quot; &#233;&#x1F600;&nbsp;&nbsp;z &bogus; a & b',
      '<b> & "q" é😀  z &bogus; a & b',
    ],
    ['named references beyond the basic six', 'caf&eacute;&hellip; &copy; &euro;5 &Omega;', 'café… © €5 Ω'],
    [
      'a head title and table rows',
      '<html><head><title>T</title></head><body><table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table></body></html>',
      'T\na b\nc\n',
    ],
    ['a stray "<" is text', 'a < b and 1<2', 'a < b and 1<2'],
    ['a picture inline', '<p>scan:</p><img src="data:image/png;base64,AAAA"><p>end</p>', 'scan:\nend\n'],
  ])('%s', async (_n, html, want) => expect(await textOf(html)).toBe(want));

  // The rows of a table, each a word, a reference, a comment and a cell.
  const table = (n) => {
    const rows = Array.from({ length: n }, (_, i) => `<tr><td>w${i}&amp;</td><!-- c --><td>x</td></tr>`);
    return { html: '<table>' + rows.join('') + '</table>', want: rows.map((_, i) => `w${i}& x\n`).join('') };
  };

  test('HTML in pieces, cut anywhere (inside tags, references and comments), gives the same text', async () => {
    const { html, want } = table(40);
    for (const size of [1, 2, 3, 5, 7, 64]) expect((await inPieces(cut(html, size))).text).toBe(want);
  });

  test('a text longer than one piece comes in pieces', async () => {
    const { html, want } = table(40);
    const whole = await inPieces(html, 100);
    expect(whole.text).toBe(want);
    expect(whole.pieces).toBeGreaterThan(2);
  });

  test.each([
    [
      'a picture far longer than a step',
      '<p>a</p><img src="data:image/png;base64,' + 'QUJD'.repeat(1 << 15) + '"><p>b</p>',
    ],
    ['a "<" that no tag follows', '<p>a</p><' + 'x'.repeat(1 << 17)],
  ])('%s: every character is read once', async (_n, html) => {
    const feed = vi.spyOn(HtmlText.prototype, 'feed');
    const text = await textOf(cut(html, 30000));
    const fed = feed.mock.calls.reduce((n, [s]) => n + s.length, 0);
    feed.mockRestore();
    expect(text.startsWith('a\n')).toBe(true);
    expect(fed).toBe(html.length);
  });
});

describe('HTML too large to lay out as a document', () => {
  const elements = (n) => '<b>x</b>'.repeat(n);
  test.each([
    ['a small document', '<p>Hello <b>there</b></p>', false],
    ['elements up to the bound', elements(LONG_HTML_ELEMENTS), false],
    ['one element past it', elements(LONG_HTML_ELEMENTS + 1), true],
    ['one past it, in pieces cut between "<" and the name', cut(elements(LONG_HTML_ELEMENTS + 1), 7), true],
    ['"<" that opens no element', `${'a < b, 1 <2, </b> '.repeat(LONG_HTML_ELEMENTS / 2)}`, false],
    ['paragraphs closed as opened', '<p>x</p>'.repeat(LONG_HTML_ELEMENTS), false],
    ['end tags that make empty paragraphs, up to the bound', 'x</p>'.repeat(LONG_HTML_ELEMENTS), false],
    ['one past it', 'x</P>'.repeat(LONG_HTML_ELEMENTS + 1), true],
    ['one past it, in pieces cut inside the tags', cut('x</p>'.repeat(LONG_HTML_ELEMENTS + 1), 3), true],
    ['end tags that make line breaks, one past the bound', 'x</br>'.repeat(LONG_HTML_ELEMENTS + 1), true],
    ['other end tags make none', 'x</div>'.repeat(LONG_HTML_ELEMENTS + 1), false],
    ['characters past the bound', 'x'.repeat(LONG_HTML + 1), true],
  ])('%s', (_n, html, tooLarge) => {
    expect(htmlTooLarge(html)).toBe(tooLarge);
  });
});
