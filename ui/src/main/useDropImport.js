// Archives dropped on the window: the shell's drop events and the page's own
// drag events, the overlay while a drag is over the window, and the toast
// that tells how the scan and the imports went.
import { useCallback, useRef, useState } from 'react';
import { onFileDrop, scanPathsForArchives } from '../platform/index.js';
import { fileNameOf } from '../protocol/index.js';
import { useAttached } from './useAttached.js';

const TOAST_MS = 4000;

// importArchive(path, isCorrupt) resolves with whether the import worked.
export function useDropImport(importArchive) {
  const [dragActive, setDragActive] = useState(false);
  const [toastText, setToastText] = useState(null);
  const [dropImportBusy, setDropImportBusy] = useState(0);
  const dragDepth = useRef(0);

  const importDroppedPaths = useCallback(
    async (paths) => {
      setDropImportBusy((n) => n + 1);
      setToastText('Scanning files and folders for PST / OST archives...');
      const later = () => setTimeout(() => setToastText(null), TOAST_MS);
      try {
        const found = await scanPathsForArchives(paths);
        const list = Array.isArray(found) ? found : [];
        if (list.length === 0) {
          setToastText('No .pst or .ost files were found in the dropped item(s).');
          later();
          return;
        }
        let failed = 0;
        for (let i = 0; i < list.length; i += 1) {
          const name = fileNameOf(list[i]) || list[i];
          setToastText(`Importing (${i + 1}/${list.length}): ${name}...`);
          if (!(await importArchive(list[i], false))) failed += 1;
        }
        const n = list.length;
        if (failed === 0) setToastText(`Successfully imported ${n} file${n > 1 ? 's' : ''}!`);
        else if (failed === n) setToastText(`Could not import ${n === 1 ? 'the file' : `any of the ${n} files`}.`);
        else setToastText(`Imported ${n - failed} of ${n} files; ${failed} could not be imported.`);
        later();
      } catch (e) {
        console.log('Drop import error:', e);
        setToastText('Error scanning or importing dropped files.');
        later();
      } finally {
        setDropImportBusy((n) => n - 1);
      }
    },
    [importArchive],
  );
  const dropRef = useRef(importDroppedPaths);
  dropRef.current = importDroppedPaths;

  useAttached(
    (live) =>
      onFileDrop({
        enter: live(() => setDragActive(true)),
        leave: live(() => setDragActive(false)),
        drop: live((paths) => {
          setDragActive(false);
          if (paths.length > 0) dropRef.current(paths);
        }),
      }),
    (e) => console.log('Failed to attach the window drop events:', e),
  );

  const pageDrag = {
    onDragEnter: (e) => {
      e.preventDefault();
      e.stopPropagation();
      dragDepth.current += 1;
      if (e.dataTransfer && e.dataTransfer.items && e.dataTransfer.items.length > 0) setDragActive(true);
    },
    onDragLeave: (e) => {
      e.preventDefault();
      e.stopPropagation();
      dragDepth.current -= 1;
      if (dragDepth.current <= 0) {
        dragDepth.current = 0;
        setDragActive(false);
      }
    },
    onDragOver: (e) => {
      e.preventDefault();
      e.stopPropagation();
    },
    onDrop: (e) => {
      e.preventDefault();
      e.stopPropagation();
      setDragActive(false);
      dragDepth.current = 0;
      const files = Array.from((e.dataTransfer && e.dataTransfer.files) || []);
      const paths = files.map((f) => f.path || f.name).filter((p) => p);
      if (paths.length > 0) importDroppedPaths(paths);
    },
  };

  return { dragActive, toastText, busy: dropImportBusy > 0, pageDrag };
}
