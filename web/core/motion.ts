// Endless animations only run while someone can see them: the page marks its root while the
// window is hidden, minimised or without focus, and the stylesheet pauses them under that mark.

export const MOTION_ATTRIBUTE = 'data-motion';

/** True while the page's window is hidden or does not hold the focus. */
function pageResting(doc: Document = document): boolean {
  return doc.visibilityState === 'hidden' || !doc.hasFocus();
}

/** Keeps the root's motion mark current; answers the function that stops watching. */
export function watchMotion(doc: Document = document, win: Window = window): () => void {
  const apply = () => {
    if (pageResting(doc)) doc.documentElement.setAttribute(MOTION_ATTRIBUTE, 'paused');
    else doc.documentElement.removeAttribute(MOTION_ATTRIBUTE);
  };
  apply();
  win.addEventListener('focus', apply);
  win.addEventListener('blur', apply);
  doc.addEventListener('visibilitychange', apply);
  return () => {
    win.removeEventListener('focus', apply);
    win.removeEventListener('blur', apply);
    doc.removeEventListener('visibilitychange', apply);
  };
}
