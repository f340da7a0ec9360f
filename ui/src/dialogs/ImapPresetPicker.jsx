// "Select Server:": the IMAP presets with their search.
import { useEffect, useRef } from 'react';
import { Check, ChevronDown, Search } from 'lucide-react';
import { presetById, searchPresets } from '../signin/imapPresets.js';
import { useOutsidePress } from '../controls/controls.jsx';

export default function ImapPresetPicker({ presetId, port, open, setOpen, search, setSearch, onPick }) {
  const ref = useRef(null);
  const searchRef = useRef(null);
  useOutsidePress(ref, open, () => setOpen(false));
  useEffect(() => {
    if (open && searchRef.current) searchRef.current.focus();
  }, [open]);
  const chosen = presetById(presetId);
  const rows = searchPresets(search);
  return (
    <div className="relative" ref={ref}>
      <div className="text-[12px] text-[#555] mb-1">Select Server:</div>
      <button
        type="button"
        className="w-full flex items-center justify-between bg-white border border-[#d1d1d1] rounded px-2 py-1.5 text-[13px] text-[#333]"
        onClick={() => {
          setSearch('');
          setOpen(!open);
        }}
        data-testid="imap-preset"
      >
        <span className="truncate">
          {chosen ? chosen.name : 'Custom IMAP Server'}
          {chosen && chosen.id !== 'custom' && (
            <span className="ml-1 font-mono text-[11px] text-[#8a8a8a]">
              ({chosen.host} : {port})
            </span>
          )}
        </span>
        <ChevronDown size={14} />
      </button>
      {open && (
        <div className="absolute z-30 left-0 right-0 mt-1 bg-white border border-[#d1d1d1] rounded-md shadow-lg">
          <div className="flex items-center gap-2 px-2 py-1.5 border-b border-[#e5e5e5]">
            <Search size={13} className="text-[#8a8a8a]" />
            <input
              ref={searchRef}
              className="flex-1 text-[12px] outline-none"
              placeholder="Search server by name, host, region, port, or security..."
              value={search}
              onChange={(e) => setSearch(e.target.value)}
              data-testid="imap-preset-search"
            />
          </div>
          <div className="max-h-[250px] overflow-y-auto">
            <table className="w-full text-[11px] table-fixed" data-testid="imap-preset-table">
              <thead className="sticky top-0 bg-[#f5f5f5] text-[#555]">
                <tr>
                  <th className="w-[30%] text-left px-2 py-1">Provider</th>
                  <th className="w-[20%] text-left px-2 py-1">Region</th>
                  <th className="w-[30%] text-left px-2 py-1">IMAP Host</th>
                  <th className="w-[8%] text-center px-1 py-1">Port</th>
                  <th className="w-[12%] text-right px-2 py-1">Security</th>
                </tr>
              </thead>
              <tbody>
                {rows.length === 0 && (
                  <tr>
                    <td colSpan={5} className="px-2 py-2 text-center text-[#8a8a8a]">
                      {`No servers found matching "${search}"`}
                    </td>
                  </tr>
                )}
                {rows.map((p) => {
                  const on = p.id === presetId;
                  return (
                    <tr
                      key={p.id}
                      data-preset={p.id}
                      className={`cursor-pointer ${on ? 'bg-[#007aff] text-white' : 'hover:bg-[#f0f6ff] text-[#333]'}`}
                      onClick={() => onPick(p)}
                    >
                      <td className="px-2 py-1 truncate">
                        {on && <Check size={11} className="inline mr-1" />}
                        {p.name}
                      </td>
                      <td className="px-2 py-1 truncate">{p.region}</td>
                      <td className="px-2 py-1 truncate font-mono">{p.host || '(Custom / Manual)'}</td>
                      <td className="px-1 py-1 text-center">{p.port}</td>
                      <td
                        className={`px-2 py-1 text-right ${on ? '' : p.security === 'STARTTLS' ? 'text-[#f5a623]' : 'text-[#007aff]'}`}
                      >
                        {p.security}
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          </div>
        </div>
      )}
    </div>
  );
}
