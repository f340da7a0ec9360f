// The layer under every dialog: the platform's own modal dialog, shown over
// the whole window. While it is open the rest of the page is inert (no
// pointer, no focus, no keys reach the title bar, the toolbar or the panes);
// it takes the focus when it opens and gives it back to what held it when it
// closes. Escape does not close it: a dialog closes through its own controls.
import { useLayoutEffect, useRef } from 'react';

export default function ModalLayer({ className = '', style, onClick, testId, label, children }) {
  const ref = useRef(null);
  useLayoutEffect(() => {
    const dialog = ref.current;
    const before = document.activeElement;
    let open = true;
    // The platform may still close it (a repeated Escape): it stays shown
    // for as long as the page shows it.
    const reopen = () => {
      if (open && dialog.isConnected && !dialog.open) dialog.showModal();
    };
    dialog.addEventListener('close', reopen);
    dialog.showModal();
    dialog.focus();
    return () => {
      open = false;
      dialog.removeEventListener('close', reopen);
      dialog.close();
      if (before instanceof HTMLElement && before.isConnected && before !== document.body) before.focus();
    };
  }, []);
  return (
    <dialog
      ref={ref}
      data-testid={testId}
      aria-label={label}
      tabIndex={-1}
      onCancel={(e) => e.preventDefault()}
      onKeyDown={(e) => {
        if (e.key === 'Escape') e.preventDefault();
      }}
      onClick={onClick}
      className={`qm-modal ${className}`}
      style={style}
    >
      {children}
    </dialog>
  );
}
