// The file name a result is offered under in the save dialog.

// Characters a file name cannot hold: \ / : * ? " < > | and control characters.
// eslint-disable-next-line no-control-regex
const UNSAFE = /[\\/:*?"<>|\u0000-\u001f]+/g;

/** The node's title made safe, with the stored file's extension once. */
export function saveName(title: string, storedPath: string): string {
  const fileName = storedPath.split(/[\\/]/).pop() ?? '';
  const point = fileName.lastIndexOf('.');
  const extension = point >= 0 ? fileName.slice(point + 1).toLowerCase() : '';
  let base = title.replace(UNSAFE, '-').replace(/\s+/g, ' ').trim();
  // Points and blanks are stripped together until neither leads, so ". . ." leaves nothing.
  base = base.replace(/^[.\s]+/, '').trim();
  if (base === '') base = 'talvo';
  if (extension === '' || base.toLowerCase().endsWith(`.${extension}`)) return base;
  return `${base}.${extension}`;
}
