// The engine's history files, by which the pages tell an unfinished run.

export const EXPORT_HISTORY_FILE = '.incremental_export_history.log';

// The key of a migration's history: the address (or the Thunderbird profile
// path) with every "@" and "." made "_".
export function migrationKey(text) {
  return String(text ?? '').replace(/[@.]/g, '_');
}

export function migrationHistoryFile(key) {
  return `.incremental_migration_${migrationKey(key)}.log`;
}

// Joins a folder and a file name with the platform's separator.
export function joinWith(separator, folder, name) {
  if (folder === '') return name;
  return folder.endsWith(separator) ? folder + name : folder + separator + name;
}

export function exportHistoryPath(destination, separator) {
  return joinWith(separator, destination, EXPORT_HISTORY_FILE);
}

// The folder that holds a path ("" when it has none).
export function parentOf(path, separator) {
  const trimmed = path.length > 1 && path.endsWith(separator) ? path.slice(0, -1) : path;
  const i = trimmed.lastIndexOf(separator);
  if (i < 0) return '';
  return i === 0 ? separator : trimmed.slice(0, i);
}

export function migrationHistoryPath(pstPath, key, separator) {
  return joinWith(separator, parentOf(pstPath, separator), migrationHistoryFile(key));
}
