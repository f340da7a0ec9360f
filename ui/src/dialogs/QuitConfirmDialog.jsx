// Asks before the main window closes.
import { TriangleAlert } from 'lucide-react';
import { BOX, Overlay } from './DialogFrame.jsx';

export default function QuitConfirmDialog({ isOpen, onClose, onConfirm }) {
  if (!isOpen) return null;
  return (
    <Overlay testId="quit-dialog">
      <div className={`w-[320px] bg-white p-5 flex flex-col items-center text-center ${BOX}`}>
        <TriangleAlert size={40} color="#f0b100" className="mb-3" />
        <div className="text-[15px] font-semibold text-[#333] mb-2">Are you sure you want to quit?</div>
        <div className="text-[12px] text-[#666] mb-5">
          Quitting closes Quillmere. The loaded archives and the current selection are not kept.
        </div>
        <div className="w-full flex gap-2">
          <button
            onClick={onClose}
            className="flex-1 text-[14px] font-medium rounded px-4 py-1.5 text-[#333] bg-[#f0f0f0] hover:bg-[#e4e4e4]"
          >
            Cancel
          </button>
          <button
            onClick={onConfirm}
            className="flex-1 text-[14px] font-medium rounded px-4 py-1.5 text-white bg-[#fb2c36] hover:bg-[#e7000b]"
          >
            Quit
          </button>
        </div>
      </div>
    </Overlay>
  );
}
