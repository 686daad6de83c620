// Turning any rejection into the page's ErrorInfo.

export interface ErrorInfo {
  message: string;
  technical: string | null;
  code: string | null;
}

function nonEmptyText(value: unknown): string | null {
  if (value === null || value === undefined) return null;
  const text = String(value);
  return text === '' ? null : text;
}

export function normaliseError(x: unknown): ErrorInfo {
  if (typeof x === 'object' && x !== null && 'message' in x) {
    const record = x as { message?: unknown; technical?: unknown; code?: unknown };
    const message = record.message === null || record.message === undefined ? x : record.message;
    return {
      message: String(message),
      technical: nonEmptyText(record.technical),
      code: nonEmptyText(record.code),
    };
  }
  return { message: String(x), technical: null, code: null };
}
