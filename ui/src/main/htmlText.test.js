import { describe, expect, test } from 'vitest';
import { htmlTextInSteps } from './htmlText.js';

// The text as one string, and how many pieces it came in.
const inPieces = (html) =>
  new Promise((resolve) => {
    const queue = [];
    htmlTextInSteps(
      html,
      (t) => resolve(typeof t === 'string' ? { text: t, pieces: 1 } : { text: t.join(''), pieces: t.length }),
      (f) => queue.push(f),
    );
    while (queue.length) queue.shift()();
  });
const textOf = async (html) => (await inPieces(html)).text;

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
    [
      'a head title and table rows',
      '<html><head><title>T</title></head><body><table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table></body></html>',
      'T\na b\nc\n',
    ],
  ])('%s', async (_n, html, want) => expect(await textOf(html)).toBe(want));

  test('a large body: every word, in order, whatever the step cuts', async () => {
    const rows = Array.from(
      { length: 30000 },
      (_, i) => `<tr><td class="c">w${i}</td><script>x</script><!-- c${i} --></tr>`,
    );
    const text = await textOf('<table>' + rows.join('') + '</table>');
    expect(text).toBe(Array.from({ length: 30000 }, (_, i) => `w${i}\n`).join(''));
  });

  test('HTML in pieces, cut anywhere, gives the same text; a long text comes in pieces', async () => {
    const rows = Array.from({ length: 60000 }, (_, i) => `<tr><td>w${i}&amp;</td><!-- c --><td>x</td></tr>`);
    const html = '<table>' + rows.join('') + '</table>';
    const want = Array.from({ length: 60000 }, (_, i) => `w${i}& x\n`).join('');
    const whole = await inPieces(html);
    expect(whole.text).toBe(want);
    expect(whole.pieces).toBeGreaterThan(1);
    for (const size of [7, 4096, 65537, 262119]) {
      const pieces = [];
      for (let at = 0; at < html.length; at += size) pieces.push(html.slice(at, at + size));
      expect((await inPieces(pieces)).text).toBe(want);
    }
  });
});
