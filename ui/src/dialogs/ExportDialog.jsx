// "Export Items": the format and its options, the destination, the run with
// pause, stop, resume and the unfinished-run notice, the progress area and
// the log. Mounted once by the main window; closed, it draws nothing but
// keeps its options, its run and its log.
import { useEffect, useRef, useState } from 'react';
import { FileText, Folder, Scissors, Settings } from 'lucide-react';
import {
  desktopDir,
  isAbsolutePath,
  joinPath,
  openDialog,
  openFolder,
  openPath,
  openWithDefaultHandler,
  saveDialog,
  writeTextFile,
} from '../platform/index.js';
import {
  ATTACHMENT_MODES,
  EXPORT_FOLDER_NAME,
  EXPORT_FORMATS,
  NO_EXPORT_ARCHIVE,
  SPLIT_UNITS,
  defaultExportOptions,
  exportProblem,
  exportRequest,
  exportSources,
  exportAllOffered,
  loadedArchives,
  runSource,
  splitsOutput,
  withFormat,
} from '../protocol/runs.js';
import { EXPORT_HISTORY_FILE } from '../protocol/history.js';
import { useRun } from '../runs/useRun.js';
import { logText } from '../runs/runLog.js';
import RunFooter from '../runs/RunFooter.jsx';
import { useSavedNotice } from '../controls/SavedNotice.jsx';
import {
  DateRangeFilter,
  OptionBox,
  DialogFrame,
  Dropdown,
  FolderPicker,
  listFolderNames,
  useOutsidePress,
} from '../controls/controls.jsx';

export const EXPORT_TEXTS = {
  initializing: 'Initializing...',
  resuming: 'Resuming...',
  completed: 'Export Completed Successfully',
  interrupted: 'The export was interrupted before it finished. Start it again to resume.',
  paused: 'Paused. Click Resume to continue.',
};

const OUTCOME_TEXTS = {
  success: EXPORT_TEXTS.completed,
  interrupted: EXPORT_TEXTS.interrupted,
};

const RUN_OPTIONS = { name: 'Export', texts: EXPORT_TEXTS };

// A destination the shell does not take as a full path is refused: a run
// there would write into the program's working folder.
async function destinationProblem(path) {
  try {
    if ((await isAbsolutePath(path)) === true) return null;
  } catch (e) {
    console.log('Failed to check the destination', e);
  }
  return 'Enter the destination folder as a full path.';
}

// A paused run resumes only while every archive it reads is still loaded.
function pausedSourceProblem(origin, allPstFiles) {
  const loaded = new Set(loadedArchives(allPstFiles).map((a) => a.id));
  const gone = origin.sources.filter((s) => s.path && !loaded.has(s.path));
  if (gone.length === 0) return null;
  return `The paused export reads ${runSource(gone.map((s) => s.path)).source}, which is no longer loaded. Load it again to resume, or Stop it.`;
}

async function openDestination(path) {
  try {
    await openFolder(path);
    return;
  } catch (e) {
    console.log('open_folder failed:', e);
  }
  try {
    await openPath(path);
    return;
  } catch (e) {
    console.log('Opening the folder with the opener failed:', e);
  }
  try {
    await openWithDefaultHandler(path);
  } catch (e) {
    console.log('Opening the folder with the shell failed:', e);
  }
}

export default function ExportDialog({
  isOpen,
  onClose,
  selectedPstPath,
  isCorrupt,
  pstFolders = [],
  allPstFiles = [],
}) {
  const [options, setOptions] = useState(defaultExportOptions);
  const [open, setOpenList] = useState(null); // which list is open
  const [savedTo, showSaved] = useSavedNotice();
  const [run, runner] = useRun(RUN_OPTIONS);
  const rightColumn = useRef(null);
  useOutsidePress(rightColumn, open === 'attachments', () => setOpenList(null));

  useEffect(() => {
    desktopDir()
      .then((dir) => (typeof dir === 'string' && dir !== '' ? joinPath(dir, EXPORT_FOLDER_NAME) : null))
      .then((destination) => {
        if (typeof destination === 'string' && destination !== '') setOptions((o) => ({ ...o, destination }));
      })
      .catch(() => {});
  }, []);

  const set = (patch) => {
    setOptions((o) => ({ ...o, ...patch }));
    runner.clearNotice();
  };
  const listSetter = (name) => (v) => setOpenList(v ? name : null);

  // What a start would read now.
  const sourcesNow = exportSources({ exportAll: options.exportAll, allPstFiles, selectedPstPath, isCorrupt });

  // A resume of a paused run sends the request that run was started with,
  // whatever is selected and set now.
  const startExport = (mode) => {
    const paused = mode === 'resume' && run.phase === 'paused' ? run.origin : null;
    const origin = paused || { options, sources: sourcesNow };
    const { options: snapshot, sources } = origin;
    runner.start({
      mode,
      origin,
      account: {
        key: snapshot.destination,
        text: snapshot.destination,
        ...runSource(sources.map((s) => s.path)),
      },
      problem: async () =>
        (paused ? pausedSourceProblem(paused, allPstFiles) : null) ??
        exportProblem(snapshot, sources) ??
        (await destinationProblem(snapshot.destination)),
      historyPath: () => joinPath(snapshot.destination, EXPORT_HISTORY_FILE),
      build: () => exportRequest(snapshot, sources, { fresh: mode === 'fresh' }),
      status: sources.length > 1 ? `Merging and Processing ${sources.length} files...` : undefined,
      afterSuccess: () => openDestination(snapshot.destination),
    });
  };

  const browseDestination = async () => {
    try {
      const chosen = await openDialog({ directory: true, multiple: false, defaultPath: options.destination });
      if (typeof chosen === 'string' && chosen !== '') set({ destination: chosen });
    } catch (e) {
      console.log('Failed to open the folder dialog', e);
    }
  };

  const saveLog = async () => {
    showSaved(null);
    try {
      const path = await saveDialog({
        filters: [{ name: 'Text Document', extensions: ['txt'] }],
        defaultPath: `Export_Log_${Date.now()}.txt`,
      });
      if (!path) return;
      await writeTextFile(path, logText(run.log));
      console.log('Log saved to', path);
      showSaved(path);
    } catch (e) {
      console.log('Failed to save log', e);
    }
  };

  if (!isOpen) return null;

  const names = listFolderNames(pstFolders);
  const fmt = options.format;
  const formatEntries = EXPORT_FORMATS;

  const footer = (
    <RunFooter
      run={run}
      runner={runner}
      name="Export"
      emptyText="Processing..."
      outcomeTexts={OUTCOME_TEXTS}
      incomplete={{ text: 'Incomplete export detected!', resumeLabel: 'Resume Export' }}
      start={{ label: 'Start Export', disabled: !selectedPstPath, hint: NO_EXPORT_ARCHIVE }}
      onStart={startExport}
      onSaveLog={saveLog}
      savedTo={savedTo}
      sourceKey={runSource(sourcesNow.map((s) => s.path)).sourceKey}
      onClose={onClose}
      testId="export-buttons"
    />
  );

  return (
    <DialogFrame
      icon="/convert.png"
      iconAlt="Export"
      title="Export Items"
      onClose={onClose}
      testId="export-dialog"
      footer={footer}
    >
      <div className="flex flex-col gap-6 py-2">
        <section>
          <div className="text-[12px] font-semibold text-[#333] mb-1">Export Format</div>
          <Dropdown
            value={fmt}
            entries={formatEntries}
            onChoose={(id) => setOptions((o) => withFormat(o, id))}
            open={open === 'format'}
            setOpen={listSetter('format')}
            testId="export-format"
          />
        </section>

        <section>
          <div className="flex items-center gap-1.5 mb-2 text-[12px] font-semibold text-[#555] uppercase tracking-wider">
            <Settings size={13} /> Advanced Options
          </div>
          <div className="grid grid-cols-2 gap-4">
            <div className="flex flex-col gap-[10px]">
              <OptionBox label="Remove duplicates" name="removeDuplicates" options={options} set={set} />
              <OptionBox label="Remove empty folders" name="removeEmptyFolders" options={options} set={set} />
              <OptionBox label="Maintain folder hierarchy" name="keepHierarchy" options={options} set={set} />
              <OptionBox label="Export specific folders" name="specificFolders" options={options} set={set} />
              {options.specificFolders && (
                <div className="pl-5">
                  <FolderPicker
                    names={names}
                    chosen={options.chosenFolders}
                    setChosen={(c) => set({ chosenFolders: c })}
                    open={open === 'folders'}
                    setOpen={listSetter('folders')}
                    summary={options.chosenFolders.length ? options.chosenFolders.join(', ') : 'Select...'}
                    testId="export-folders"
                  />
                </div>
              )}
            </div>
            <div className="flex flex-col gap-2" ref={rightColumn}>
              <OptionBox
                label="Delta Backup"
                title="Uses Delta Migration to skip previously exported items"
                name="deltaBackup"
                options={options}
                set={set}
              />
              {exportAllOffered(allPstFiles) && (
                <OptionBox
                  label="Export all loaded PST files"
                  title="Uses Delta Migration to skip previously exported items"
                  name="exportAll"
                  options={options}
                  set={set}
                  testId="export-all"
                />
              )}
              <div className="text-[11px] font-semibold text-[#8a8a8a] uppercase mt-1">Attachments Handling</div>
              <Dropdown
                small
                value={options.attachmentMode}
                entries={ATTACHMENT_MODES}
                onChoose={(id) => set({ attachmentMode: id })}
                open={open === 'attachments'}
                setOpen={listSetter('attachments')}
                testId="export-attachments"
              />
            </div>
          </div>

          <div className="border-t border-[#e5e5e5] my-4" />
          <DateRangeFilter options={options} set={set} prefix="export" />
          {splitsOutput(fmt) && (
            <>
              <div className="border-t border-[#e5e5e5] my-4" />
              <OptionBox
                label={`Split ${fmt === 'pst' ? 'PST' : 'MBOX'} File`}
                icon={Scissors}
                name="split"
                options={options}
                set={set}
                testId="export-split"
              />
              {options.split && (
                <div className="flex items-center gap-2 mt-2 pl-5">
                  <span className="text-[12px] text-[#666]">Split size:</span>
                  <input
                    type="number"
                    min="1"
                    className="w-20 text-[12px] border border-[#d1d1d1] rounded px-1"
                    value={options.splitSize}
                    onChange={(e) => set({ splitSize: e.target.value })}
                    data-testid="export-split-size"
                  />
                  <Dropdown
                    small
                    className="min-w-[60px]"
                    value={options.splitUnit}
                    entries={SPLIT_UNITS.map((u) => ({ id: u, label: u }))}
                    onChoose={(id) => set({ splitUnit: id })}
                    open={open === 'unit'}
                    setOpen={listSetter('unit')}
                    testId="export-split-unit"
                  />
                </div>
              )}
            </>
          )}
          {fmt === 'pdf' && (
            <>
              <div className="border-t border-[#e5e5e5] my-4" />
              <OptionBox
                label="Export in single PDF"
                icon={FileText}
                name="singlePdf"
                options={options}
                set={set}
                testId="export-single-pdf"
              />
            </>
          )}
        </section>

        <section>
          <div className="text-[12px] font-semibold text-[#333] mb-1">Destination Folder</div>
          <div className="flex gap-2">
            <input
              className="flex-1 text-[14px] text-[#333] border border-[#d1d1d1] rounded px-2 py-1.5 focus:outline-none focus:border-[#007aff]"
              value={options.destination}
              onChange={(e) => set({ destination: e.target.value })}
              data-testid="export-destination"
            />
            <button
              className="px-3 bg-[#f0f0f0] hover:bg-[#e4e4e4] rounded border border-[#d1d1d1]"
              onClick={browseDestination}
              aria-label="Browse"
            >
              <Folder size={16} />
            </button>
          </div>
        </section>
      </div>
    </DialogFrame>
  );
}
