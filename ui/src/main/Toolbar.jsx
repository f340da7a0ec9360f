// The toolbar: Import, Convert and Migrate; the search box; Help and Info.
import { CircleHelp, Info, Search } from 'lucide-react';
import { dragRegion } from '../platform/index.js';

function ColumnButton({ label, picture, alt, title, enabled = true, onClick }) {
  return (
    <button
      onClick={enabled ? onClick : undefined}
      aria-label={label}
      aria-disabled={!enabled}
      title={title}
      className={`w-[60px] flex flex-col items-center gap-0.5 py-1 rounded-[6px] ${
        enabled ? 'hover:bg-[#e4e4e4] active:bg-[#d4d4d4]' : 'opacity-40 cursor-not-allowed'
      }`}
    >
      <img src={picture} alt={alt} className="w-8 h-8" draggable="false" />
      <span className="text-[12px] font-semibold text-[#4a4a4a]">{label}</span>
    </button>
  );
}

function SmallButton({ label, Icon, onClick }) {
  return (
    <button
      onClick={onClick}
      className="w-[50px] flex flex-col items-center gap-0.5 py-1 rounded-[6px] hover:bg-[#e4e4e4] active:bg-[#d4d4d4]"
    >
      <Icon size={18} strokeWidth={2} color="#4a4a4a" />
      <span className="text-[10px] font-medium text-[#4a4a4a]">{label}</span>
    </button>
  );
}

export default function Toolbar({ hasArchives, searchText, onSearch, onImport, onExport, onMigrate, onHelp, onInfo }) {
  return (
    <div className="h-[68px] shrink-0 bg-[#f0f0f0] border-b border-[#d1d1d1] px-4 flex items-center" {...dragRegion}>
      <div className="flex items-center gap-2" {...dragRegion}>
        <ColumnButton label="Import" picture="/import.png" alt="Import" onClick={onImport} />
        <ColumnButton label="Convert" picture="/convert.png" alt="Export" enabled={hasArchives} onClick={onExport} />
        <ColumnButton
          label="Migrate"
          picture="/migrate.png"
          alt="Migrate"
          title="Migrate"
          enabled={hasArchives}
          onClick={onMigrate}
        />
      </div>
      <div className="flex-1 h-full flex items-center pl-12" {...dragRegion}>
        <div className="relative w-[320px]" data-qm-no-drag="">
          <Search
            size={14}
            color="#8a8a8a"
            className="absolute left-[10px] top-1/2 -translate-y-1/2 pointer-events-none"
          />
          <input
            type="text"
            value={searchText}
            onChange={(e) => onSearch(e.target.value)}
            placeholder="Search items..."
            className="w-full h-7 pl-8 pr-3 text-[13px] text-[#333] placeholder-[#8a8a8a] bg-[#e3e3e3] hover:bg-[#dedede] rounded-[6px] border border-transparent outline-none focus:bg-white focus:border-[#007aff] focus:ring-2 focus:ring-[#007aff]"
          />
        </div>
      </div>
      <div className="flex items-center gap-1">
        <SmallButton label="Help" Icon={CircleHelp} onClick={onHelp} />
        <SmallButton label="Info" Icon={Info} onClick={onInfo} />
      </div>
    </div>
  );
}
