// A page that mounts the two run dialogs and the quit confirmation, as the
// main window does, with props that the test sets through
// window.__harness.set({...}).
import { StrictMode, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import './harness.css';
import ExportDialog from '../../../src/dialogs/ExportDialog.jsx';
import MigrationDialog from '../../../src/dialogs/MigrationDialog.jsx';
import QuitConfirmDialog from '../../../src/dialogs/QuitConfirmDialog.jsx';
import { closeWindow } from '../../../src/platform/index.js';

const initial = {
  exportOpen: false,
  migrationOpen: false,
  quitOpen: false,
  selectedPstPath: null,
  isCorrupt: undefined,
  pstFolders: [],
  allPstFiles: [],
};

function Harness() {
  const [p, setP] = useState(initial);
  useEffect(() => {
    window.__harness = { set: (patch) => setP((old) => ({ ...old, ...patch })), ready: true };
  }, []);
  return (
    <>
      <ExportDialog
        isOpen={p.exportOpen}
        onClose={() => setP((o) => ({ ...o, exportOpen: false }))}
        selectedPstPath={p.selectedPstPath}
        isCorrupt={p.isCorrupt}
        pstFolders={p.pstFolders}
        allPstFiles={p.allPstFiles}
      />
      <MigrationDialog
        isOpen={p.migrationOpen}
        onClose={() => setP((o) => ({ ...o, migrationOpen: false }))}
        selectedPstPath={p.selectedPstPath}
        isCorrupt={p.isCorrupt}
        pstFolders={p.pstFolders}
        settings={p.settings}
      />
      <QuitConfirmDialog
        isOpen={p.quitOpen}
        onClose={() => setP((o) => ({ ...o, quitOpen: false }))}
        onConfirm={() => closeWindow().catch((e) => console.log(e))}
      />
    </>
  );
}

createRoot(document.getElementById('root')).render(
  <StrictMode>
    <Harness />
  </StrictMode>,
);
