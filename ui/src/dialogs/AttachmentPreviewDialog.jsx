// Shows an attachment (pictures, PDF, plain text) and saves it. Replies to
// an attachment no longer shown are left out; preview and save always act on
// the attachment of the message shown, under its own name. The reply's
// base64 text may come in pieces; a text attachment is decoded once, in
// steps, and shown as every long text of the engine is (LongText).
import { useEffect, useMemo, useRef, useState } from 'react';
import { Download, File, FileText, LoaderCircle, X } from 'lucide-react';
import { executeRead, messageDialog, saveDialog } from '../platform/index.js';
import {
  joinedText,
  mimeSubtype,
  previewAttachmentRequest,
  previewKind,
  readPreviewReply,
  readSaveReply,
  saveAttachmentRequest,
  shortText,
  TIP_CHARS,
  suggestedFileName,
  textAttachmentInSteps,
} from '../protocol/index.js';
import { BOX, Overlay } from '../controls/DialogFrame.jsx';
import LongText from '../controls/LongText.jsx';
import SavedNotice, { useSavedNotice } from '../controls/SavedNotice.jsx';

const PANEL =
  'w-full h-full bg-white rounded shadow-sm border border-[#d1d1d1] overflow-auto flex items-center justify-center';

// A picture or a PDF from a data URL, made once from the base64 text.
function DataView({ kind, base64, mimeType, name }) {
  const data = useMemo(() => joinedText(base64), [base64]);
  if (kind === 'image') {
    return (
      <div className={PANEL}>
        <img
          data-testid="preview-image"
          src={`data:${mimeType};base64,${data}`}
          alt={name}
          className="max-w-full max-h-full object-contain"
        />
      </div>
    );
  }
  return (
    <div className={PANEL}>
      <iframe
        data-testid="preview-pdf"
        title={name}
        src={`data:application/pdf;base64,${data}`}
        className="w-full h-full border-0"
      />
    </div>
  );
}

// A text attachment, decoded once (in steps) and shown in bounded blocks.
function TextView({ base64 }) {
  const [decoded, setDecoded] = useState({ base64: null, text: null });
  useEffect(() => textAttachmentInSteps(base64, (text) => setDecoded({ base64, text })), [base64]);
  if (decoded.base64 !== base64) {
    return (
      <div data-testid="preview-text-pending" className="text-[14px] text-[#8a8a8a]">
        Preparing the text...
      </div>
    );
  }
  if (decoded.text === null) {
    return <div className={PANEL}>This attachment could not be decoded.</div>;
  }
  return (
    <div className={`${PANEL} items-start justify-start overflow-hidden flex-col`}>
      <LongText
        text={decoded.text}
        testId="preview-text"
        font="font-mono"
        className="w-full h-full overflow-auto text-[14px] text-[#333] text-left p-6"
        longClassName="w-full h-full text-[14px] text-[#333] text-left px-6"
      />
    </div>
  );
}

function Content({ loading, error, preview, name }) {
  if (loading) {
    return (
      <div className="flex flex-col items-center text-[#8a8a8a]" data-testid="preview-loading">
        <LoaderCircle size={32} color="#007aff" className="animate-spin mb-3" />
        <span className="text-[14px] font-medium">Extracting attachment...</span>
      </div>
    );
  }
  if (error != null) {
    return (
      <div className="flex flex-col items-center text-center text-[#d93025]" data-testid="preview-error">
        <File size={48} className="opacity-50" />
        <span className="mt-3 text-[14px] font-medium">Could not load preview</span>
        <span className="mt-1 text-[12px] opacity-80 max-w-[400px]">{shortText(error)}</span>
      </div>
    );
  }
  if (!preview) return null;
  const kind = previewKind(preview.mimeType);
  if (kind === 'image' || kind === 'pdf') {
    return (
      <DataView kind={kind} base64={preview.base64} mimeType={preview.mimeType} name={shortText(name, TIP_CHARS)} />
    );
  }
  if (kind === 'text') return <TextView base64={preview.base64} />;
  return (
    <div
      data-testid="preview-unavailable"
      className="bg-white px-16 py-12 rounded-[12px] shadow-sm border border-[#d1d1d1] text-[#8a8a8a] flex flex-col items-center text-center"
    >
      <File size={64} color="#a3a3a3" className="mb-4" />
      <span className="text-[16px] font-semibold text-[#333] mb-1">Preview not available</span>
      <span className="text-[14px] text-[#666] max-w-[300px] mb-6">
        This file type ({shortText(mimeSubtype(preview.mimeType), 100)}) cannot be previewed in this app.
      </span>
    </div>
  );
}

export default function AttachmentPreviewDialog({ isOpen, attachment, pstPath, entryId, isCorrupt, onClose }) {
  const [loading, setLoading] = useState(false);
  const [saving, setSaving] = useState(false);
  const [savedTo, showSaved] = useSavedNotice();
  const [preview, setPreview] = useState(null);
  const [error, setError] = useState(null);
  const shown = useRef(0);

  // What the attachment entry names: the entry object itself may be made
  // again for the same attachment.
  const hasAttachment = attachment != null;
  const index = hasAttachment ? attachment.index : undefined;
  const name = hasAttachment ? attachment.name : '';
  useEffect(() => {
    const token = ++shown.current;
    setPreview(null);
    setError(null);
    if (!isOpen || !hasAttachment || !pstPath || !entryId) {
      setLoading(false);
      return;
    }
    setLoading(true);
    executeRead(previewAttachmentRequest(pstPath, entryId, index, isCorrupt), { textPieces: true })
      .then((reply) => {
        if (token !== shown.current) return;
        const r = readPreviewReply(reply);
        if (r.error != null) setError(r.error);
        else if (r.preview) setPreview(r.preview);
      })
      .catch((e) => {
        if (token === shown.current) setError(String(e));
      })
      .finally(() => {
        if (token === shown.current) setLoading(false);
      });
  }, [isOpen, hasAttachment, pstPath, entryId, index, name, isCorrupt]);

  const download = async () => {
    if (loading || saving || !attachment || !pstPath || !entryId) return;
    // What the click is about, held fast: a later selection does not change it.
    const target = { pstPath, entryId, index: attachment.index, name: attachment.name, isCorrupt };
    setSaving(true);
    showSaved(null);
    try {
      // Only a file name: a name that holds a path must not choose the folder.
      const path = await saveDialog({ defaultPath: suggestedFileName(target.name) });
      if (path == null) return;
      const reply = await executeRead(
        saveAttachmentRequest(target.pstPath, target.entryId, target.index, path, target.isCorrupt),
      );
      const failure = readSaveReply(reply);
      if (failure != null) await messageDialog('Download failed: ' + failure).catch((e) => console.log(e));
      else showSaved(path);
    } catch (e) {
      console.log('Save attachment error:', e);
    } finally {
      setSaving(false);
    }
  };

  if (!isOpen) return null;
  return (
    <Overlay testId="preview-dialog" dim={20} blur>
      <div className={`w-[800px] h-[600px] bg-[#f6f6f6] flex flex-col overflow-hidden ${BOX}`}>
        <div className="bg-white px-4 py-3 border-b border-[#e5e5e5] flex items-center justify-between gap-3">
          <div className="flex items-center gap-2 min-w-0">
            <FileText size={20} className="shrink-0" />
            <div className="flex flex-col min-w-0">
              <span
                data-testid="preview-name"
                className="text-[14px] font-semibold text-[#333] truncate"
                title={shortText(name, TIP_CHARS)}
              >
                {shortText(name)}
              </span>
              <span className="text-[11px] text-[#8a8a8a]">Attachment Preview</span>
            </div>
          </div>
          <div className="flex items-center gap-3 shrink-0">
            <SavedNotice path={savedTo} className="max-w-[300px]" />
            <button
              data-testid="download"
              onClick={download}
              disabled={loading || saving}
              className={`flex items-center gap-2 text-[12px] font-medium text-white bg-[#007aff] hover:bg-[#0062cc] border border-[#0051a8] rounded shadow-sm px-4 py-1.5 ${
                saving ? 'opacity-70 cursor-wait' : ''
              }`}
            >
              <Download size={14} />
              {saving ? 'Saving...' : 'Download File'}
            </button>
            <span className="w-px h-4 bg-[#d1d1d1]" />
            <button aria-label="Close" onClick={onClose} className="text-[#8a8a8a] hover:text-[#333]">
              <X size={20} />
            </button>
          </div>
        </div>
        <div className="flex-1 min-h-0 bg-[#e8e8e8] flex items-center justify-center p-4">
          <Content loading={loading} error={error} preview={preview} name={name} />
        </div>
      </div>
    </Overlay>
  );
}
