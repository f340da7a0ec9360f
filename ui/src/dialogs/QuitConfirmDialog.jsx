// Asks before the main window closes. A run that goes on is paused first,
// as its Pause does, so that the engine stops writing and the run's history
// lets it resume after the next start.
import { useState } from 'react';
import { TriangleAlert } from 'lucide-react';
import { pauseLiveRuns } from '../runs/runRegistry.js';
import { useLiveRuns } from '../runs/useRun.js';
import { BOX, Overlay } from '../controls/DialogFrame.jsx';

// What quitting does to the runs that go on ("Export", "Migration").
export function quitText(runs) {
  if (runs.length === 0)
    return 'Quitting closes Quillmere. The loaded archives and the current selection are not kept.';
  const names = runs.map((r) => `the ${r.toLowerCase()}`).join(' and ');
  const [what, it] = runs.length > 1 ? [`${names} are`, 'them'] : [`${names} is`, 'it'];
  return (
    `${what.charAt(0).toUpperCase()}${what.slice(1)} still running. Quitting pauses ${it} as Pause does; ` +
    `starting ${it} again later resumes where ${it} stopped.`
  );
}

export default function QuitConfirmDialog({ isOpen, onClose, onConfirm }) {
  const runs = useLiveRuns();
  const [quitting, setQuitting] = useState(false);
  if (!isOpen) return null;
  const quit = async () => {
    setQuitting(true);
    try {
      await pauseLiveRuns();
    } finally {
      onConfirm();
    }
  };
  return (
    <Overlay testId="quit-dialog">
      <div className={`w-[320px] bg-white p-5 flex flex-col items-center text-center ${BOX}`}>
        <TriangleAlert size={40} color="#f0b100" className="mb-3" />
        <div className="text-[15px] font-semibold text-[#333] mb-2">Are you sure you want to quit?</div>
        <div className="text-[12px] text-[#666] mb-5" data-testid="quit-text">
          {quitText(runs)}
        </div>
        <div className="w-full flex gap-2">
          <button
            onClick={onClose}
            className="flex-1 text-[14px] font-medium rounded px-4 py-1.5 text-[#333] bg-[#f0f0f0] hover:bg-[#e4e4e4]"
          >
            Cancel
          </button>
          <button
            onClick={quit}
            disabled={quitting}
            className="flex-1 text-[14px] font-medium rounded px-4 py-1.5 text-white bg-[#fb2c36] hover:bg-[#e7000b]"
          >
            Quit
          </button>
        </div>
      </div>
    </Overlay>
  );
}
