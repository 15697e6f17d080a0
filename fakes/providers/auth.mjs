// Readers of the auth header forms the providers use. Each answers the key, or null when the
// request does not carry one in that form.

/** @typedef {{headers: Record<string, string>, query: URLSearchParams}} AuthSource */

/** @param {string} scheme @returns {(request: AuthSource) => string | null} */
export function schemeKey(scheme) {
  return (request) => {
    const value = request.headers.authorization ?? '';
    const prefix = `${scheme} `;
    if (!value.startsWith(prefix)) return null;
    const key = value.slice(prefix.length);
    return key.trim() === key && key !== '' && !key.includes(' ') ? key : null;
  };
}

/** @param {string} header @returns {(request: AuthSource) => string | null} */
export function headerKey(header) {
  return (request) => {
    const key = request.headers[header] ?? '';
    return key !== '' && !key.includes(' ') ? key : null;
  };
}
