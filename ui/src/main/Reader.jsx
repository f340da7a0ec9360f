// The reader pane: the item shown in its class's layout, or the empty pane.
import { useMemo } from 'react';
import {
  Briefcase,
  Calendar,
  ChevronDown,
  Clock,
  Mail,
  Map as MapIcon,
  MapPin,
  Paperclip,
  Phone,
  SquareCheckBig,
  StickyNote,
  User,
} from 'lucide-react';
import {
  formatDateOnly,
  formatDateTime,
  formatSender,
  isSetDate,
  joinedText,
  senderInitials,
  shortText,
  TIP_CHARS,
  textLength,
} from '../protocol/index.js';
import LargeHtml from './LargeHtml.jsx';
import LongText from '../controls/LongText.jsx';
import MailFrame from './MailFrame.jsx';
import { htmlTooLarge } from './htmlText.js';
import RetryNotice from './RetryNotice.jsx';
import { waitingBehindRun } from '../runs/engineWait.js';

const DARK = 'oklch(37.3% .034 259.733)';
// A text that is there: a string, or a text in pieces, not empty.
const present = (v) => textLength(v) > 0;
// Every text of the engine that the pane shows is bounded in what one frame
// lays out: a subject, a heading or a description as a LongText (the whole
// text in bounded blocks), a line of a header or a row cut with an ellipsis,
// its tooltip cut too.
// Texts the engine may make of any length go through here before they are
// turned into a line.
const line = (v) => shortText(v);
const heading = (v) => shortText(v, TIP_CHARS);
const shownDate = (text) => formatDateTime(text) || 'Unknown date';

function Badge({ text, size = 20, font = 12, bold = false }) {
  return (
    <div
      data-testid="initials"
      className={`rounded-full shrink-0 flex items-center justify-center text-white uppercase shadow-sm ${bold ? 'font-bold' : 'font-semibold'}`}
      style={{
        width: size,
        height: size,
        fontSize: font,
        background: 'linear-gradient(to bottom right, #007aff, #0051a8)',
      }}
    >
      {senderInitials(joinedText(text))}
    </div>
  );
}

function Description({ label, text }) {
  return (
    <>
      <div className="text-[12px] font-semibold text-[#8a8a8a] uppercase tracking-[0.05em] mb-3">{label}</div>
      <LongText
        text={text}
        className="text-[13px] text-[#444] leading-relaxed"
        longClassName="h-[60vh] text-[13px] text-[#444] leading-relaxed"
      />
    </>
  );
}

function MailLayout({ detail, attachmentsOpen, onToggleAttachments, onPreview, resizing }) {
  const to = formatSender(detail.to);
  // Worked out once a body: the pane's drags draw this layout again and again.
  const htmlAsText = useMemo(() => htmlTooLarge(detail.html_body), [detail.html_body]);
  const n = detail.attachments.length;
  return (
    <div data-layout="mail" className="flex flex-col h-full min-w-0">
      <div className="px-3 py-2 bg-[#fcfcfc] border-b border-[#e5e5e5] min-w-0">
        <LongText
          text={present(detail.subject) ? detail.subject : 'No Subject'}
          testId="reader-subject"
          className="text-[14px] font-semibold text-[#1a1a1a] mb-2 [overflow-wrap:anywhere]"
          longClassName="max-h-[30vh] text-[14px] font-semibold text-[#1a1a1a] mb-2 [overflow-wrap:anywhere]"
        />
        <div className="flex items-center gap-3">
          <Badge text={detail.from} />
          <div className="flex flex-col min-w-0">
            <span
              data-testid="reader-from"
              className="text-[10px] font-semibold text-[#333] truncate"
              title={shortText(formatSender(detail.from), TIP_CHARS)}
            >
              {line(formatSender(detail.from))}
            </span>
            <span
              data-testid="reader-to"
              className="text-[9px] text-[#8a8a8a] truncate"
              title={shortText(to, TIP_CHARS)}
            >
              To: {detail.to === '' || to === '' ? 'Unknown' : line(to)}
            </span>
          </div>
          <span data-testid="reader-date" className="ml-auto text-[9px] text-[#8a8a8a] whitespace-nowrap">
            {line(detail.date) || 'Unknown date'}
          </span>
        </div>
        {n > 0 && (
          <div className="mt-1 pt-1 border-t border-[#e5e5e5]">
            <button
              data-testid="attachments-toggle"
              onClick={onToggleAttachments}
              className="flex items-center gap-1.5 text-[9px] font-medium text-[#333] bg-[#f0f0f0] hover:bg-[#e4e4e4] border border-[#d1d1d1] rounded px-3 py-1"
            >
              <Paperclip size={10} color="#666" />
              <span>
                {n} Attachment{n === 1 ? '' : 's'}
              </span>
              <ChevronDown size={10} className={`transition-transform ${attachmentsOpen ? 'rotate-180' : ''}`} />
            </button>
            {attachmentsOpen && (
              <div className="mt-1 bg-white border border-[#d1d1d1] rounded overflow-hidden">
                <table className="w-full text-[11px]" data-testid="attachments-table">
                  <thead>
                    <tr className="bg-[#fcfcfc] border-b border-[#e5e5e5] font-medium text-[#555]">
                      <th className="w-8 px-2 py-0.5" />
                      <th className="px-2 py-0.5 text-left font-medium">File Name</th>
                      <th className="w-24 px-2 py-0.5 text-right font-medium">Action</th>
                    </tr>
                  </thead>
                  <tbody>
                    {detail.attachments.map((a, i) => (
                      <tr key={i} className={`hover:bg-[#f9f9f9] ${i < n - 1 ? 'border-b border-[#f0f0f0]' : ''}`}>
                        <td className="px-2 py-1">
                          <Paperclip size={14} color="#8a8a8a" />
                        </td>
                        <td className="px-2 py-1 font-medium text-[#333]">
                          <div
                            data-testid="attachment-name"
                            className="truncate max-w-[300px]"
                            title={shortText(a.name, TIP_CHARS)}
                          >
                            {line(a.name)}
                          </div>
                        </td>
                        <td className="px-2 py-1 text-right">
                          <button onClick={() => onPreview(a)} className="text-[#007aff] hover:underline">
                            Preview
                          </button>
                        </td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
            )}
          </div>
        )}
      </div>
      <div className="flex-1 flex flex-col min-h-0 text-[13px] text-[#333] leading-relaxed">
        {detail.html_body === '' ? (
          <LongText text={detail.body} testId="reader-body" />
        ) : htmlAsText ? (
          <LargeHtml html={detail.html_body} resizing={resizing} />
        ) : (
          <MailFrame html={detail.html_body} resizing={resizing} />
        )}
      </div>
    </div>
  );
}

function ContactLayout({ detail }) {
  const x = detail.extra_data || {};
  const name = present(x.displayName) ? x.displayName : detail.subject;
  const rows = [
    [Phone, 'Primary Phone', x.phonePrimary],
    [Mail, 'Email Address', x.email1],
    [MapIcon, 'Work Address', x.address],
  ].filter((r) => present(r[2]));
  return (
    <div data-layout="contact" className="h-full bg-[#fcfcfc] flex flex-col items-center justify-center">
      <Badge text={name} size={96} font={30} bold />
      <div
        data-testid="contact-name"
        className="mt-4 text-[24px] font-semibold text-[#333] max-w-full px-4 text-center [overflow-wrap:anywhere]"
      >
        {heading(name)}
      </div>
      {present(x.jobTitle) && <div className="mt-1 text-[14px] text-[#666]">{line(x.jobTitle)}</div>}
      {present(x.company) && <div className="text-[14px] font-medium text-[#007aff]">{line(x.company)}</div>}
      <div className="mt-6 p-2 flex flex-col gap-5">
        {rows.map(([Icon, label, value]) => (
          <div key={label} className="flex items-start gap-4">
            <Icon size={20} color="#007aff" className="shrink-0" />
            <div className="flex flex-col">
              <span className="text-[10px] font-semibold text-[#8a8a8a] uppercase tracking-[0.05em] mb-0.5">
                {label}
              </span>
              <span
                className={`text-[12px] text-[#333] ${label === 'Work Address' ? 'whitespace-pre-line leading-tight' : ''}`}
              >
                {line(value)}
              </span>
            </div>
          </div>
        ))}
      </div>
    </div>
  );
}

function AppointmentLayout({ detail }) {
  const x = detail.extra_data || {};
  const text = present(x.appointmentBody)
    ? x.appointmentBody
    : present(detail.body)
      ? detail.body
      : 'No description provided.';
  return (
    <div data-layout="appointment" className="h-full bg-[#fcfcfc] overflow-y-auto">
      <div className="px-4 py-2" style={{ color: DARK }}>
        <div className="text-[20px] font-semibold mb-3 [overflow-wrap:anywhere]">
          {present(detail.subject) ? heading(detail.subject) : 'Untitled Event'}
        </div>
        <div className="flex flex-col gap-2 text-[13px]">
          <div data-testid="appointment-range" className="flex items-center gap-2">
            <Calendar size={16} className="opacity-80 shrink-0" />
            <span>
              {shownDate(x.startDate)} — {shownDate(x.endDate)}
            </span>
          </div>
          {present(detail.from) && (
            <div className="flex items-center gap-2">
              <User size={16} className="opacity-80 shrink-0" />
              <span>{line(detail.from)}</span>
            </div>
          )}
          {present(x.location) && (
            <div className="flex items-center gap-2">
              <MapPin size={16} className="opacity-80 shrink-0" />
              <span>{line(x.location)}</span>
            </div>
          )}
        </div>
      </div>
      <div className="p-6">
        <Description label="Event Description" text={text} />
      </div>
    </div>
  );
}

function DetailRow({ label, children }) {
  return (
    <div className="flex items-center gap-2" data-testid="detail-row">
      <span className="w-24 shrink-0 font-semibold text-[#8a8a8a]">{label}</span>
      {children}
    </div>
  );
}

function companiesOf(x) {
  return Array.isArray(x.companies) ? x.companies.filter((c) => typeof c === 'string') : [];
}

function TaskLayout({ detail }) {
  const x = detail.extra_data || {};
  const companies = companiesOf(x);
  const hasProgress = typeof x.percentComplete === 'number';
  const pct = hasProgress ? Math.max(0, Math.min(100, x.percentComplete)) : 0;
  return (
    <div data-layout="task" className="h-full bg-[#fcfcfc] overflow-y-auto p-4">
      <div className="flex items-center gap-3 mb-4">
        <SquareCheckBig size={20} color="#007aff" />
        <span className="text-[20px] font-semibold text-[#333] min-w-0 [overflow-wrap:anywhere]">
          {present(detail.subject) ? heading(detail.subject) : 'Task'}
        </span>
      </div>
      <div
        className="bg-white border border-[#e5e5e5] rounded-lg p-4 mb-4 flex flex-col gap-3 text-[13px]"
        style={{ color: DARK }}
      >
        {present(x.status) && (
          <DetailRow label="Status:">
            <span className="font-medium text-[#333]">{line(x.status)}</span>
          </DetailRow>
        )}
        {hasProgress && (
          <DetailRow label="Progress:">
            <div className="flex-1 max-w-[320px] h-2.5 rounded-full bg-[#e5e7eb] overflow-hidden">
              <div
                data-testid="progress-fill"
                className="h-full rounded-full bg-[#007aff]"
                style={{ width: `${pct}%` }}
              />
            </div>
            <span className="ml-4 font-medium text-[#333]">{x.percentComplete}%</span>
          </DetailRow>
        )}
        {isSetDate(x.startDate) && <DetailRow label="Start Date:">{formatDateTime(x.startDate)}</DetailRow>}
        {isSetDate(x.dueDate) && (
          <DetailRow label="Due Date:">
            <span className="font-medium text-[#e7000b]">{formatDateTime(x.dueDate)}</span>
          </DetailRow>
        )}
        {companies.length > 0 && <DetailRow label="Companies:">{line(companies.join(', '))}</DetailRow>}
      </div>
      <div className="bg-white border border-[#e5e5e5] rounded-lg p-3">
        <Description label="Task Description" text={present(detail.body) ? detail.body : 'No description provided.'} />
      </div>
    </div>
  );
}

function JournalLayout({ detail }) {
  const x = detail.extra_data || {};
  const companies = companiesOf(x);
  return (
    <div data-layout="journal" className="h-full bg-[#fcfcfc] overflow-y-auto p-6">
      <div className="flex items-center gap-3 mb-4">
        <Clock size={24} color="#007aff" />
        <span className="text-[24px] font-semibold text-[#333] min-w-0 [overflow-wrap:anywhere]">
          {present(detail.subject) ? heading(detail.subject) : 'Journal Activity'}
        </span>
      </div>
      <div
        className="bg-white border border-[#e5e5e5] rounded-lg p-4 mb-6 flex flex-col gap-3 text-[13px]"
        style={{ color: DARK }}
      >
        {isSetDate(x.startTime) && <DetailRow label="Start Time:">{formatDateTime(x.startTime)}</DetailRow>}
        {isSetDate(x.endTime) && <DetailRow label="End Time:">{formatDateTime(x.endTime)}</DetailRow>}
        {companies.length > 0 && (
          <DetailRow label="Companies:">
            <Briefcase size={16} className="opacity-70 mr-1" />
            {line(companies.join(', '))}
          </DetailRow>
        )}
      </div>
      <div className="bg-white border border-[#e5e5e5] rounded-lg p-5">
        <Description
          label="Activity Description"
          text={present(detail.body) ? detail.body : 'No description provided.'}
        />
      </div>
    </div>
  );
}

function NoteLayout({ detail }) {
  const text = present(detail.body) ? detail.body : present(detail.subject) ? detail.subject : 'Empty Note';
  return (
    <div data-layout="note" className="h-full bg-[#fcfcfc] flex items-center justify-center">
      <div className="w-full max-w-[448px] aspect-square p-3 flex flex-col">
        <div className="flex items-center gap-2 mb-2 opacity-50">
          <StickyNote size={20} />
          <span className="text-[12px] font-semibold uppercase tracking-[0.1em]">
            {formatDateOnly(detail.rawDate) || 'Unknown date'}
          </span>
        </div>
        <LongText
          text={text}
          className="flex-1 overflow-y-auto text-[15px] text-[#1e2939] leading-relaxed"
          longClassName="flex-1 text-[15px] text-[#1e2939] leading-relaxed"
        />
      </div>
    </div>
  );
}

// A number for each item shown, the same for as long as it is shown.
const itemKeys = new WeakMap();
let lastItemKey = 0;
function itemKey(detail) {
  if (!itemKeys.has(detail)) itemKeys.set(detail, ++lastItemKey);
  return itemKeys.get(detail);
}

// By message class, compared exactly; a Map, so that no class text can
// reach anything but these five.
const LAYOUTS = new Map([
  ['IPM.Contact', ContactLayout],
  ['IPM.Appointment', AppointmentLayout],
  ['IPM.Task', TaskLayout],
  ['IPM.Activity', JournalLayout],
  ['IPM.StickyNote', NoteLayout],
]);

export default function Reader({
  detail,
  loading,
  noArchives,
  failed,
  onRetry,
  attachmentsOpen,
  onToggleAttachments,
  onPreview,
  resizing,
  waitingFor = null,
}) {
  if (!detail) {
    let content;
    if (loading) {
      content = (
        <span data-testid="reader-loading" className="px-6 text-center text-[13px] text-[#8a8a8a]">
          {waitingFor ? waitingBehindRun(waitingFor, 'opens this item') : 'Loading...'}
        </span>
      );
    } else if (failed) {
      content = <RetryNotice testId="reader-failed" text="Could not open this item." onRetry={onRetry} />;
    } else if (noArchives) {
      content = (
        <>
          <img src="icon.png" alt="" className="w-20 h-20 opacity-50" draggable="false" />
          <span className="text-[12px] font-semibold text-[#666] mt-1">Kestrova Software</span>
          <span className="text-[16px] font-bold text-[#333] mt-1">Quillmere</span>
          <span className="text-[12px] text-[#888] mt-2">drag the pst or ost file or import file or folder</span>
        </>
      );
    } else {
      content = <span className="text-[13px] text-[#8a8a8a]">Select an item to read</span>;
    }
    return (
      <div data-testid="reader-empty" className="h-full flex flex-col items-center justify-center p-6">
        {content}
      </div>
    );
  }
  // Each item gets a layout of its own, so that nothing the one before held
  // (blocks, their measures, a decoded text) outlives it.
  const key = itemKey(detail);
  const Layout = LAYOUTS.get(detail.message_class);
  if (Layout) return <Layout key={key} detail={detail} />;
  return (
    <MailLayout
      key={key}
      detail={detail}
      attachmentsOpen={attachmentsOpen}
      onToggleAttachments={onToggleAttachments}
      onPreview={onPreview}
      resizing={resizing}
    />
  );
}
