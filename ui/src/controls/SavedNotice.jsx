// Says where a save just put its file ("Saved to /home/u/Downloads/x.pdf"),
// for a few seconds, in the dialog that saved.
import { useCallback, useEffect, useRef, useState } from 'react';

export const SAVED_NOTICE_MS = 6000;

// [the path last saved to (null once the notice has gone), a function that
// shows the notice for a path, or takes it away given null].
export function useSavedNotice() {
  const [path, setPath] = useState(null);
  const timer = useRef(null);
  const show = useCallback((saved) => {
    clearTimeout(timer.current);
    setPath(saved);
    if (saved != null) timer.current = setTimeout(() => setPath(null), SAVED_NOTICE_MS);
  }, []);
  useEffect(() => () => clearTimeout(timer.current), []);
  return [path, show];
}

export default function SavedNotice({ path, className = '' }) {
  if (path == null) return null;
  return (
    <span
      data-testid="saved-notice"
      role="status"
      title={path}
      className={`min-w-0 truncate text-[12px] text-[#1e7e34] ${className}`}
    >
      Saved to {path}
    </span>
  );
}
