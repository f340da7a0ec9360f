// The mail's HTML in a sandboxed frame: no scripts, forms, pop-ups or
// navigation; with the pages' content-security policy it loads nothing from
// outside. A clicked link opens in the system browser, never in the frame.
// Where the frame's listeners run (Chromium) the page opens it; where a frame
// without scripts runs none (WebKitGTK), the shell sees the click on a frame
// marked data-qm-links="browser" and opens the link itself, and a click seen
// by both opens it once.
import { useCallback } from 'react';
import { mailFrameDocument } from '../protocol/index.js';
import { openUrl } from '../platform/index.js';

const OPENABLE = /^(https?:|mailto:)/i;

function linkOf(target) {
  for (let el = target; el && el.nodeType === 1; el = el.parentElement) {
    if (el.tagName === 'A' || el.tagName === 'AREA') return el;
  }
  return null;
}

export default function MailFrame({ html, resizing }) {
  const onLoad = useCallback((e) => {
    const doc = e.currentTarget.contentDocument;
    if (!doc) return;
    const follow = (ev) => {
      const link = linkOf(ev.target);
      if (!link) return;
      ev.preventDefault();
      ev.stopPropagation();
      const href = link.getAttribute('href') || '';
      if (ev.type === 'click' || ev.button === 1) {
        let url = '';
        try {
          url = new URL(href, 'about:blank').href;
        } catch {
          url = '';
        }
        if (OPENABLE.test(url)) openUrl(url).catch((err) => console.log('Open link error:', err));
      }
    };
    doc.addEventListener('click', follow, true);
    doc.addEventListener('auxclick', follow, true);
    doc.addEventListener('submit', (ev) => ev.preventDefault(), true);
  }, []);
  return (
    <iframe
      title="Email Content"
      sandbox="allow-same-origin"
      data-qm-links="browser"
      srcDoc={mailFrameDocument(html)}
      onLoad={onLoad}
      className="w-full flex-1 border-0"
      style={{ pointerEvents: resizing ? 'none' : 'auto' }}
    />
  );
}
