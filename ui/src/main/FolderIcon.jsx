// The icon of a folder row, by the kind of folder its name names.
import {
  BookOpen,
  Calendar,
  CheckSquare,
  FilePen,
  Folder,
  Inbox,
  Rss,
  Send,
  ShieldAlert,
  StickyNote,
  Trash2,
  Users,
} from 'lucide-react';
import { folderKind } from '../protocol/index.js';

const ICONS = {
  inbox: [Inbox, '#3b82f6', '#1d4ed8'],
  sent: [Send, '#22c55e', '#15803d'],
  drafts: [FilePen, '#f97316', '#c2410c'],
  deleted: [Trash2, '#ef4444', '#b91c1c'],
  junk: [ShieldAlert, '#f59e0b', '#b45309'],
  calendar: [Calendar, '#06b6d4', '#0e7490'],
  contacts: [Users, '#8b5cf6', '#6d28d9'],
  tasks: [CheckSquare, '#3b82f6', '#1d4ed8'],
  notes: [StickyNote, '#eab308', '#a16207'],
  journal: [BookOpen, '#64748b', '#334155'],
  feed: [Rss, 'none', '#ea580c'],
  folder: [Folder, '#ffc83b', '#d99b00'],
};

export default function FolderIcon({ name, selected }) {
  const kind = folderKind(name);
  const [Icon, fill, stroke] = ICONS[kind];
  const white = '#ffffff';
  return (
    <Icon
      data-icon={kind}
      size={16}
      className="shrink-0"
      strokeWidth={kind === 'feed' ? 2 : 1.5}
      fill={kind === 'feed' ? 'none' : selected ? white : fill}
      color={selected ? white : stroke}
    />
  );
}
