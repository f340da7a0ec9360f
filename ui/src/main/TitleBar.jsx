// The window's own title bar: the product, and the window buttons in the
// platform's style (circular at the left on a Mac, flat at the right
// elsewhere). Close asks first (QuitConfirmDialog).
import { dragRegion, minimizeWindow, toggleMaximizeWindow } from '../platform/index.js';

const isMac = () => typeof navigator !== 'undefined' && navigator.userAgent.toLowerCase().includes('mac');

function CircleButton({ label, fill, border, glyph, glyphColor, onClick }) {
  return (
    <button
      aria-label={label}
      onClick={onClick}
      className="group w-3 h-3 rounded-full flex items-center justify-center hover:opacity-80"
      style={{ background: fill, border: `1px solid ${border}` }}
    >
      <span
        className="text-[8px] font-bold leading-none opacity-0 group-hover:opacity-100"
        style={{ color: glyphColor }}
      >
        {glyph}
      </span>
    </button>
  );
}

function FlatButton({ label, onClick, close, children }) {
  return (
    <button
      aria-label={label}
      onClick={onClick}
      className={`group h-full px-4 flex items-center ${close ? 'hover:bg-[#fb2c36]' : 'hover:bg-[#d1d5dc]'}`}
    >
      <svg
        width="10"
        height="10"
        viewBox="0 0 10 10"
        className={close ? 'text-black group-hover:text-white' : 'text-black'}
      >
        {children}
      </svg>
    </button>
  );
}

export default function TitleBar({ onClose }) {
  const minimize = () => minimizeWindow().catch((e) => console.log(e));
  const maximize = () => toggleMaximizeWindow().catch((e) => console.log(e));
  const mac = isMac();
  return (
    <div data-testid="title-bar" className="h-[30px] flex items-center bg-[#f0f0f0] shrink-0" {...dragRegion}>
      {mac && (
        <div className="pl-3 flex items-center gap-2" data-testid="circle-buttons">
          <CircleButton
            label="Close"
            fill="#ff5f56"
            border="#e0443e"
            glyph="x"
            glyphColor="#4d0000"
            onClick={onClose}
          />
          <CircleButton
            label="Minimize"
            fill="#ffbd2e"
            border="#dea123"
            glyph="-"
            glyphColor="#995700"
            onClick={minimize}
          />
          <CircleButton
            label="Maximize"
            fill="#27c93f"
            border="#1aab29"
            glyph="+"
            glyphColor="#006500"
            onClick={maximize}
          />
        </div>
      )}
      <div
        className="pl-3 flex items-center gap-2 text-[13px] font-semibold text-black select-none pointer-events-none"
        {...dragRegion}
      >
        <img src="icon.png" alt="QM" className="w-5 h-5" draggable="false" />
        <span>Quillmere</span>
      </div>
      <div className="flex-1 h-full" {...dragRegion} />
      {!mac && (
        <div className="flex h-full" data-testid="flat-buttons">
          <FlatButton label="Minimize" onClick={minimize}>
            <line x1="0" y1="5" x2="10" y2="5" stroke="currentColor" strokeWidth="1" />
          </FlatButton>
          <FlatButton label="Maximize" onClick={maximize}>
            <rect x="1" y="1" width="8" height="8" fill="none" stroke="currentColor" strokeWidth="1" />
          </FlatButton>
          <FlatButton label="Close" onClick={onClose} close>
            <path d="M1 1 L9 9 M9 1 L1 9" stroke="currentColor" strokeWidth="1.5" />
          </FlatButton>
        </div>
      )}
    </div>
  );
}
