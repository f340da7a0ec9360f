// The window shell's path operations on a machine with "/" paths, for the
// bridge double: the same answers and errors as the shell gives, checked
// against one table of cases (desktop/tests/shell/path_operation_cases.json)
// that the shell's own tests also run.

export const HOME = '/home/tester';
const KNOWN_FOLDERS = {
  desktop: `${HOME}/Desktop`,
  document: `${HOME}/Documents`,
  download: `${HOME}/Downloads`,
  home: HOME,
};

class PathError extends Error {}

// A value as the program's argument reader names it in a type error.
const describe = (v) => {
  if (v === null) return 'null';
  if (typeof v === 'boolean') return `boolean \`${v}\``;
  if (typeof v === 'number') return Number.isInteger(v) ? `integer \`${v}\`` : `floating point \`${v}\``;
  if (typeof v === 'string') return `string ${JSON.stringify(v)}`;
  return Array.isArray(v) ? 'sequence' : 'map';
};

const invalidType = (key, op, v, expected) =>
  new PathError(`invalid args \`${key}\` for command \`${op}\`: invalid type: ${describe(v)}, expected ${expected}`);

function stringArg(args, key, op) {
  const obj = args !== null && typeof args === 'object' && !Array.isArray(args) ? args : {};
  if (!(key in obj)) {
    throw new PathError(`invalid args \`${key}\` for command \`${op}\`: command ${op} missing required key ${key}`);
  }
  if (typeof obj[key] !== 'string') throw invalidType(key, op, obj[key], 'a string');
  return obj[key];
}

function withoutTrailingSeparators(p) {
  let s = p;
  while (s.length > 1 && s.endsWith('/')) s = s.slice(0, -1);
  return s;
}

// The path's pieces: whether it starts at the root, its names, and whether a
// separator ends it.
function pieces(p) {
  const absolute = p.startsWith('/');
  const names = p.split('/').filter((n) => n !== '');
  return { absolute, names, trailing: names.length > 0 && p.endsWith('/') };
}

// Lexical normal form: single separators, no "." names, "name/.." pairs
// removed, no ".." just below the root; "." for an empty result.
export function normal(p) {
  if (p === '') return '';
  const { absolute, names, trailing: endsWithSeparator } = pieces(p);
  const out = [];
  let trailing = endsWithSeparator;
  names.forEach((name, i) => {
    const last = i === names.length - 1;
    if (name === '.') {
      if (last) trailing = true;
    } else if (name === '..') {
      if (out.length > 0 && out[out.length - 1] !== '..') {
        out.pop();
        if (last) trailing = true;
      } else if (!absolute) {
        out.push(name);
      } else if (last) {
        trailing = true;
      }
    } else {
      out.push(name);
    }
  });
  if (out.length > 0 && out[out.length - 1] === '..') trailing = false;
  let text = (absolute ? '/' : '') + out.join('/');
  if (trailing && out.length > 0) text += '/';
  return text === '' ? '.' : text;
}

// Appends a piece as the shell's path type does: an absolute piece replaces
// what came before; otherwise one separator between them.
function append(base, piece) {
  if (piece.startsWith('/') || base === '') return piece;
  return base.endsWith('/') ? base + piece : base + '/' + piece;
}

function filename(p) {
  const { names, trailing } = pieces(p);
  if (names.length === 0 || trailing) return '';
  return names[names.length - 1];
}

function parent(p) {
  const { absolute, names, trailing } = pieces(p);
  if (names.length === 0) return null;
  if (trailing) return absolute ? '/' + names.join('/') : names.join('/');
  const head = names.slice(0, -1).join('/');
  if (absolute) return '/' + head;
  return head === '' ? null : head;
}

function extension(name) {
  if (name === '' || name === '.' || name === '..') return null;
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return null;
  return name.slice(dot);
}

function operation(name, op, args) {
  if (name === 'resolve_directory') {
    const dir = stringArg(args, 'directory', op);
    if (!(dir in KNOWN_FOLDERS)) throw new PathError(`unknown path: ${dir}`);
    return KNOWN_FOLDERS[dir];
  }
  if (name === 'join') {
    const obj = args !== null && typeof args === 'object' && !Array.isArray(args) ? args : {};
    if (!('paths' in obj)) {
      throw new PathError(`invalid args \`paths\` for command \`${op}\`: command ${op} missing required key paths`);
    }
    const list = obj.paths;
    if (!Array.isArray(list)) throw invalidType('paths', op, list, 'a sequence');
    let joined = '';
    for (const piece of list) {
      if (typeof piece !== 'string') throw invalidType('paths', op, piece, 'a string');
      if (piece !== '') joined = append(joined, piece);
    }
    const s = normal(joined);
    return s === '' ? '.' : s;
  }
  const p = withoutTrailingSeparators(stringArg(args, 'path', op));
  if (name === 'dirname') {
    const up = parent(p);
    if (up === null || p === '/') throw new PathError("Couldn't get the parent directory");
    return up;
  }
  if (name === 'basename') {
    const base = filename(p);
    if (base === '') throw new PathError("Couldn't get the base name");
    return base;
  }
  if (name === 'extname') {
    const ext = extension(filename(p));
    if (ext === null) throw new PathError("Couldn't get the extension of the file");
    return ext.slice(1);
  }
  if (name === 'is_absolute') return p.startsWith('/');
  if (name === 'normalize') return normal(p);
  if (name === 'resolve') return normal(p.startsWith('/') ? p : append(HOME, p));
  throw new PathError(`Command ${op} not found`);
}

// Runs "path|<name>" with its arguments: { ok: true, value } or
// { ok: false, error }.
export function pathOperation(op, args) {
  try {
    return { ok: true, value: operation(op.slice(op.indexOf('|') + 1), op, args) };
  } catch (e) {
    if (e instanceof PathError) return { ok: false, error: e.message };
    throw e;
  }
}
