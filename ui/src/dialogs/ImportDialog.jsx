// Import: pick files or a folder, say how healthy they are, and see what is
// loaded. Every file goes through onImport, one after the other.
import { useState } from 'react';
import { Trash2 } from 'lucide-react';
import { openDialog, scanFolderForArchives } from '../platform/index.js';
import { BOX, CloseX, Overlay } from '../controls/DialogFrame.jsx';
import { shortText, TIP_CHARS } from '../protocol/index.js';

const FILTER = [{ name: 'Outlook Data Files (*.pst, *.ost)', extensions: ['pst', 'ost'] }];

function Choice({ value, label, health, setHealth }) {
  const chosen = health === value;
  return (
    <label className="flex items-center gap-2 cursor-pointer">
      <input
        type="radio"
        name="health"
        value={value}
        checked={chosen}
        onChange={() => setHealth(value)}
        className="sr-only"
      />
      <span
        className={`w-4 h-4 rounded-full border-2 flex items-center justify-center ${chosen ? 'border-[#007aff]' : 'border-[#8a8a8a]'}`}
      >
        <span
          className={`w-2 h-2 rounded-full bg-[#007aff] transition-transform ${chosen ? 'scale-100' : 'scale-0'}`}
        />
      </span>
      <span className="text-[13px] text-[#333]">{label}</span>
    </label>
  );
}

export default function ImportDialog({ isOpen, onClose, onImport, onDelete, importedFiles, isLoading }) {
  const [health, setHealth] = useState('healthy');

  const importAll = async (paths) => {
    for (const p of paths) await onImport(p, health === 'corrupted');
  };

  const addFile = async () => {
    try {
      const chosen = await openDialog({ multiple: true, filters: FILTER });
      if (chosen == null) return;
      await importAll(Array.isArray(chosen) ? chosen : [chosen]);
    } catch (e) {
      console.error(e);
    }
  };

  const addFolder = async () => {
    try {
      const folder = await openDialog({ directory: true });
      if (folder == null) return;
      const found = await scanFolderForArchives(Array.isArray(folder) ? folder[0] : folder);
      await importAll(Array.isArray(found) ? found : []);
    } catch (e) {
      console.error(e);
    }
  };

  if (!isOpen) return null;
  const button = 'flex items-center gap-2 px-3 py-1.5 text-[12px] font-medium border border-[#d1d1d1] rounded';
  const disabled = isLoading ? 'opacity-50 cursor-not-allowed' : '';
  return (
    <Overlay testId="import-dialog">
      <div className={`w-[600px] bg-[#f6f6f6] overflow-hidden ${BOX}`}>
        <div className="bg-white px-4 py-2 border-b border-[#e5e5e5] flex items-center justify-between">
          <div className="flex items-center gap-2">
            <img src="/import.png" alt="Import" className="w-5 h-5" draggable="false" />
            <span className="text-[14px] font-semibold text-[#333]">Import PST / OST Files</span>
          </div>
          <CloseX onClick={onClose} />
        </div>
        <div className="bg-white px-4 py-2 flex flex-col gap-4">
          <div className="flex items-center gap-6 mb-4">
            <span className="text-[12px] font-semibold text-[#8a8a8a] uppercase tracking-[0.05em]">File Health:</span>
            <div className="flex items-center gap-4">
              <Choice value="healthy" label="Healthy File (PST / OST)" health={health} setHealth={setHealth} />
              <Choice value="corrupted" label="Corrupted File (PST / OST)" health={health} setHealth={setHealth} />
            </div>
          </div>
          <div className="flex items-center justify-between">
            <span className="text-[14px] font-medium text-[#333]">Imported Files</span>
            <div className="flex items-center gap-2">
              <button
                onClick={addFile}
                disabled={isLoading}
                className={`${button} text-white bg-[#007aff] hover:bg-[#0062cc] ${disabled}`}
              >
                <img src="file.svg" alt="Import" className="w-4 h-4" draggable="false" />
                Add File
              </button>
              <button
                onClick={addFolder}
                disabled={isLoading}
                className={`${button} text-[#333] hover:bg-[#99a1af] ${disabled}`}
              >
                <img src="folder.svg" alt="Folder" className="w-4 h-4" draggable="false" />
                Add Folder
              </button>
            </div>
          </div>
          <div className="border border-[#e5e5e5] rounded bg-white min-h-[150px] max-h-[300px] overflow-y-auto">
            <table className="w-full text-left text-[12px] text-[#333]" data-testid="import-table">
              <thead className="sticky top-0 bg-[#f0f0f0] outline outline-1 outline-[#e5e5e5]">
                <tr className="font-medium">
                  <th className="w-[35%] px-3 py-2 font-medium">File Name</th>
                  <th className="w-[50%] px-3 py-2 font-medium">Path</th>
                  <th className="w-[15%] px-3 py-2 font-medium text-right">Action</th>
                </tr>
              </thead>
              <tbody>
                {importedFiles.length === 0 ? (
                  <tr className="bg-white">
                    <td colSpan={3} className="py-10 text-center text-[#8a8a8a]">
                      <div>No files imported yet.</div>
                      <div className="mt-2 text-[11px]">Click Add File or Add Folder to begin.</div>
                    </td>
                  </tr>
                ) : (
                  importedFiles.map((f) => (
                    <tr key={f.id} className="bg-white hover:bg-[#f9f9f9] border-b border-[#e5e5e5] last:border-b-0">
                      <td className="px-3 py-2 font-medium">
                        <div className="truncate max-w-[150px]" title={shortText(f.name, TIP_CHARS)}>
                          {shortText(f.name)}
                        </div>
                        {f.status === 'failed' && (
                          <div
                            className="truncate max-w-[150px] text-[11px] font-normal text-[#e17100]"
                            title={shortText(f.failure, TIP_CHARS)}
                            data-testid="import-row-failure"
                          >
                            {`Import failed: ${shortText(f.failure)}`}
                          </div>
                        )}
                      </td>
                      <td className="px-3 py-2 text-[#666]">
                        <div className="truncate max-w-[200px]" title={f.id}>
                          {f.id}
                        </div>
                      </td>
                      <td className="px-3 py-2 text-right">
                        <button
                          aria-label="Remove"
                          onClick={() => onDelete(f.id)}
                          className="text-[#ff5f56] hover:text-[#e0443e]"
                        >
                          <Trash2 size={14} />
                        </button>
                      </td>
                    </tr>
                  ))
                )}
              </tbody>
            </table>
          </div>
        </div>
        <div className="bg-white px-4 pb-3 pt-2 flex justify-end">
          <button
            onClick={onClose}
            className="text-[14px] font-medium text-white bg-[#007aff] hover:bg-[#0062cc] border border-[#0051a8] rounded px-4 py-1.5 shadow-sm"
          >
            Done
          </button>
        </div>
      </div>
    </Overlay>
  );
}
