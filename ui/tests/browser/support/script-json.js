// JSON as the window shell writes it into a batch: compact, object keys in
// byte order (the shell's JSON objects keep their keys sorted), everything
// past ASCII written as \u escapes.
function sortKeys(value) {
  if (Array.isArray(value)) return value.map(sortKeys);
  if (value === null || typeof value !== 'object') return value;
  const out = {};
  for (const k of Object.keys(value).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)))) {
    if (value[k] !== undefined) out[k] = sortKeys(value[k]);
  }
  return out;
}

export function scriptJson(value) {
  const text = JSON.stringify(sortKeys(value === undefined ? null : value));
  return text.replace(/[\u007f-\uffff]/g, (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
}
