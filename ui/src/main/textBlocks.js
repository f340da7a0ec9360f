// A long plain body cut into blocks that each take a bounded time to lay
// out: at a line break where one lies within the bound (the break itself
// is the boundary between two blocks and belongs to neither), else after
// the last space of an unbroken stretch, else at the bound (never inside a
// surrogate pair).

// Bodies up to this many characters show as one text, as they always have.
export const LONG_BODY = 32 * 1024;
// The most characters one block holds.
export const BLOCK_CHARS = 4096;

const isHighSurrogate = (c) => c >= 0xd800 && c <= 0xdbff;

// Blocks as { text, lineEnd, lines }: `lineEnd` when a line break followed
// the block in the body; `lines` the line breaks inside it, plus one.
export function textBlocks(text, bound = BLOCK_CHARS) {
  const blocks = [];
  let p = 0;
  while (p < text.length) {
    let end = Math.min(text.length, p + bound);
    let next = end;
    let lineEnd = false;
    if (end < text.length) {
      const nl = text.lastIndexOf('\n', end);
      if (nl > p) {
        end = nl;
        next = nl + 1;
        lineEnd = true;
      } else {
        const sp = text.lastIndexOf(' ', end - 1);
        if (sp >= p + bound / 2) end = sp + 1;
        else if (isHighSurrogate(text.charCodeAt(end - 1))) end -= 1;
        next = end;
      }
    }
    const block = text.slice(p, end);
    let lines = 1;
    for (let i = block.indexOf('\n'); i >= 0; i = block.indexOf('\n', i + 1)) lines += 1;
    blocks.push({ text: block, lineEnd, lines });
    p = next;
  }
  return blocks;
}
