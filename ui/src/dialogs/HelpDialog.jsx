// Help: a fixed page of sections; the section chosen survives closing.
import { useState } from 'react';
import { BookOpen } from 'lucide-react';
import { BOX, CloseX, Overlay } from '../controls/DialogFrame.jsx';

const SECTIONS = [
  ['getting_started', 'Getting Started'],
  ['importing', 'Importing PST Files'],
  ['exporting', 'Exporting Items'],
  ['migration', 'Client Migration'],
  ['troubleshooting', 'Troubleshooting'],
];

// The heading of a placeholder section: its id with the first "_" made a
// space (each word capitalised by style).
const headingOf = (id) => id.replace('_', ' ');

export default function HelpDialog({ isOpen, onClose }) {
  const [section, setSection] = useState('getting_started');
  if (!isOpen) return null;
  return (
    <Overlay testId="help-dialog">
      <div className={`w-[700px] bg-[#f6f6f6] overflow-hidden ${BOX}`}>
        <div className="bg-white px-4 py-3 border-b border-[#e5e5e5] flex items-center justify-between">
          <div className="flex items-center gap-2">
            <BookOpen size={16} color="#4a4a4a" />
            <span className="text-[14px] font-semibold text-[#333]">Help &amp; Documentation</span>
          </div>
          <CloseX onClick={onClose} />
        </div>
        <div className="h-[450px] bg-white flex">
          <div className="w-[200px] shrink-0 bg-[#fcfcfc] border-r border-[#e5e5e5] p-4 flex flex-col gap-1 overflow-y-auto">
            {SECTIONS.map(([id, label]) => (
              <button
                key={id}
                onClick={() => setSection(id)}
                className={`text-left text-[14px] font-medium px-3 py-2 rounded-[6px] ${
                  section === id ? 'bg-[#007aff] text-white' : 'text-[#333] hover:bg-[#e8e8e8]'
                }`}
              >
                {label}
              </button>
            ))}
          </div>
          <div className="flex-1 p-8 text-[14px] text-[#333] overflow-y-auto" data-testid="help-content">
            {section === 'getting_started' ? (
              <>
                <h2 className="text-[20px] font-bold mb-4">Getting Started</h2>
                <p className="mb-4">
                  Welcome to Quillmere Suite. This application allows you to seamlessly manage, view, export, and
                  migrate your Outlook PST data files.
                </p>
                <p>
                  To begin, simply use the <b>Import</b> button in the toolbar to load your first PST file.
                </p>
              </>
            ) : (
              <>
                <h2 className="text-[20px] font-bold mb-4 capitalize">{headingOf(section)}</h2>
                <p className="mb-4">
                  Documentation for this section is currently being updated. Please refer to our online knowledge base
                  for the most recent guides.
                </p>
              </>
            )}
          </div>
        </div>
      </div>
    </Overlay>
  );
}
