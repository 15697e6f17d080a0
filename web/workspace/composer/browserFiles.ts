// Under `talvo --serve` the program may run on another machine or without a display: the
// paperclip then opens the browser's own file chooser, and the files go the way dropped ones go.
import { hasServeCredential } from '../../bridge/serveCredentials';

/** True for a page served to a browser by `talvo --serve`; false in the desktop window. */
export function servedToBrowser(): boolean {
  return window.location.protocol !== 'talvo:' && hasServeCredential();
}

/** Opens the browser's file chooser; cancelling answers no files. Call it from the click itself. */
export function chooseInBrowser(extensions: readonly string[], multiple: boolean): Promise<File[]> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.multiple = multiple;
    input.accept = extensions.map((extension) => `.${extension}`).join(',');
    input.hidden = true;
    const done = (files: File[]) => {
      input.remove();
      resolve(files);
    };
    input.addEventListener('change', () => done(Array.from(input.files ?? [])), { once: true });
    input.addEventListener('cancel', () => done([]), { once: true });
    document.body.append(input);
    input.click();
  });
}
