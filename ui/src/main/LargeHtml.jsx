// An HTML body too large to lay out as a document without holding the
// window for seconds: its text is shown (worked out in steps, then in
// bounded blocks), with the choice to show the document all the same.
import { useEffect, useMemo, useState } from 'react';
import { joinedText, textLength } from '../protocol/index.js';
import LongText from '../controls/LongText.jsx';
import MailFrame from './MailFrame.jsx';
import { htmlTextInSteps } from './htmlText.js';

const megabytes = (n) => `${(n / (1024 * 1024)).toFixed(1)} MB`;

// html: one string or its pieces.
function Formatted({ html, resizing }) {
  const whole = useMemo(() => joinedText(html), [html]);
  return <MailFrame html={whole} resizing={resizing} />;
}

export default function LargeHtml({ html, resizing }) {
  const [text, setText] = useState(null);
  const [asDocument, setAsDocument] = useState(false);
  useEffect(() => {
    setText(null);
    return htmlTextInSteps(html, setText);
  }, [html]);
  if (asDocument) return <Formatted html={html} resizing={resizing} />;
  return (
    <>
      <div
        data-testid="large-html-notice"
        className="flex items-center gap-3 px-3 py-1.5 text-[11px] text-[#555] bg-[#fffbe6] border-b border-[#e5e5e5]"
      >
        <span className="min-w-0">
          This message&apos;s formatted version is too large to show quickly ({megabytes(textLength(html))}); its text
          is shown.
        </span>
        <button
          data-testid="show-formatted"
          onClick={() => setAsDocument(true)}
          className="ml-auto shrink-0 text-[#007aff] hover:underline"
        >
          Show formatted
        </button>
      </div>
      {text === null ? (
        <div data-testid="reader-body-pending" className="p-3 text-[#8a8a8a]">
          Preparing the text...
        </div>
      ) : (
        <LongText text={text} testId="reader-body" />
      )}
    </>
  );
}
