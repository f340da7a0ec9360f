// "Advanced Options" of the migration dialog, shown while the current
// target is signed in.
import { Settings } from 'lucide-react';
import { DateRangeFilter, FolderPicker, OptionBox, listFolderNames } from '../../controls/controls.jsx';
import { FIELD } from './TargetForms.jsx';

export default function MigrationOptions({ options, setOpt, pstFolders, open, listSetter }) {
  const names = listFolderNames(pstFolders);
  const chosen = options.chosenFolders;
  const summary = chosen.length === 0 ? 'Select...' : chosen.length === 1 ? chosen[0] : `${chosen.length} selected`;
  return (
    <section className="animate-[fadeIn_300ms_ease-out]">
      <div className="flex items-center gap-1.5 mb-2 text-[11px] font-semibold text-[#8a8a8a] uppercase">
        <Settings size={12} /> Advanced Options
      </div>
      <div className="text-[12px] text-[#555] mb-1">Destination Folder Name</div>
      <input
        className={FIELD}
        placeholder="e.g. Migrated_PST"
        value={options.destinationFolder}
        onChange={(e) => setOpt({ destinationFolder: e.target.value })}
        data-testid="migration-destination"
      />
      <div className="grid grid-cols-2 gap-2 mt-3">
        <OptionBox label="Preserve folder structure" name="preserveFolders" options={options} set={setOpt} />
        <OptionBox label="Remove duplicates" name="removeDuplicates" options={options} set={setOpt} />
        <OptionBox label="Remove empty folders" name="removeEmptyFolders" options={options} set={setOpt} />
        <span />
        <OptionBox
          label="Incremental Backup (Resume Supported)"
          title="Uses Delta Migration to skip previously migrated items"
          name="incremental"
          options={options}
          set={setOpt}
          testId="migration-incremental"
        />
        <span className="flex items-center gap-2">
          <OptionBox
            label="Migrate specific folders"
            name="specificFolders"
            options={options}
            set={setOpt}
            testId="migration-specific"
          />
          {options.specificFolders && (
            <FolderPicker
              above
              names={names}
              chosen={chosen}
              setChosen={(c) => setOpt({ chosenFolders: c })}
              open={open === 'folders'}
              setOpen={listSetter('folders')}
              summary={summary}
              testId="migration-folders"
            />
          )}
        </span>
      </div>
      <div className="mt-3">
        <DateRangeFilter options={options} set={setOpt} prefix="migration" />
      </div>
    </section>
  );
}
