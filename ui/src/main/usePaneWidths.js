// The widths of the folder and list panes, changed by dragging their
// dividers within their limits; `resizing` while a divider is dragged.
import { useState } from 'react';

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

export function usePaneWidths() {
  const [folderPaneWidth, setFolderPaneWidth] = useState(250);
  const [listPaneWidth, setListPaneWidth] = useState(320);
  const [resizing, setResizing] = useState(false);

  // The mouse-down handler of the divider of 'folders' or 'list'.
  const startResize = (which) => (e) => {
    e.preventDefault();
    const x0 = e.clientX;
    const w0 = which === 'folders' ? folderPaneWidth : listPaneWidth;
    setResizing(true);
    document.body.style.cursor = 'col-resize';
    const move = (ev) => {
      const w = w0 + (ev.clientX - x0);
      if (which === 'folders') setFolderPaneWidth(clamp(w, 150, 500));
      else setListPaneWidth(clamp(w, 200, 600));
    };
    const up = () => {
      setResizing(false);
      document.body.style.cursor = '';
      document.removeEventListener('mousemove', move);
      document.removeEventListener('mouseup', up);
    };
    document.addEventListener('mousemove', move);
    document.addEventListener('mouseup', up);
  };

  return { folderPaneWidth, listPaneWidth, resizing, startResize };
}
