// The frame every dialog shares: an overlay over the whole window that
// centres a box; the larger dialogs open with a white header strip.
import ModalLayer from './ModalLayer.jsx';

export function Overlay({ dim = 10, blur = false, onOutside, children, testId }) {
  return (
    <ModalLayer
      testId={testId}
      onClick={(e) => {
        if (onOutside && e.target === e.currentTarget) onOutside();
      }}
      className={`rounded-[12px] flex items-center justify-center ${blur ? 'backdrop-blur-[1px]' : ''}`}
      style={{ background: `rgba(0,0,0,${dim / 100})` }}
    >
      {children}
    </ModalLayer>
  );
}

export const BOX = 'rounded-[12px] shadow-[0_25px_50px_-12px_rgba(0,0,0,0.25)] border border-[#d1d1d1]';

export function CloseX({ onClick, label = 'Close' }) {
  return (
    <button
      aria-label={label}
      onClick={onClick}
      className="text-[#8a8a8a] hover:text-[#333] text-[18px] leading-none px-1"
    >
      ×
    </button>
  );
}
