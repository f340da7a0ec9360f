// About: name, version, description, and the maker's web site and address.
import { openWithDefaultHandler } from '../platform/index.js';
import { settings } from '../../config/page-settings.js';
import { BOX, Overlay } from '../controls/DialogFrame.jsx';

const open = (target) => openWithDefaultHandler(target).catch((e) => console.log(e));

export default function AboutDialog({ isOpen, onClose }) {
  if (!isOpen) return null;
  return (
    <Overlay testId="about-dialog" onOutside={onClose}>
      <div data-testid="about-box" className={`w-[300px] bg-white p-6 flex flex-col items-center text-center ${BOX}`}>
        <img src="icon.png" alt="LOGO" className="w-[60px] h-[60px]" draggable="false" />
        <div className="mt-2 text-[18px] font-bold text-[#333]">Quillmere</div>
        <div className="mt-1 text-[12px] text-[#8a8a8a]">Version 25.7.4</div>
        <div className="mt-4 text-[11px] text-[#666]">A powerful tool for PST management and Outlook migration.</div>
        <div className="mt-4 flex items-center gap-3 text-[12px] font-medium text-[#007aff]">
          <button className="hover:underline hover:text-[#0051a8]" onClick={() => open(settings.maker_web_site)}>
            Website
          </button>
          <span className="text-[#d1d1d1]">|</span>
          <button
            className="hover:underline hover:text-[#0051a8]"
            onClick={() => open('mailto:' + settings.maker_contact_address)}
          >
            Contact Us
          </button>
        </div>
        <button
          onClick={onClose}
          className="mt-6 text-[14px] font-medium text-white bg-[#007aff] hover:bg-[#0062cc] rounded px-6 py-1.5 shadow-sm"
        >
          OK
        </button>
      </div>
    </Overlay>
  );
}
