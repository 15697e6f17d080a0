// Entry built by the tests and run inside the window's page: stored results drawn by the app's
// own result viewers, alone on the page, over the window's own transport and media server.
import { createElement } from 'react';
import { createRoot } from 'react-dom/client';
import type { Node } from '../web/core/records';
import { ResultViewer } from '../web/workspace/viewers';

type Shown = Pick<Node, 'title' | 'output_path' | 'output_kind'>;

/** Puts one card per result in place of the page, each in an element whose data-title is the result's title. */
function showResults(results: Shown[]): void {
  const host = document.createElement('div');
  host.style.cssText = 'display:flex;flex-direction:column;gap:12px;padding:12px;width:720px;background:#fff';
  document.body.replaceChildren(host);
  createRoot(host).render(results.map((node) => createElement('div', { key: node.title, 'data-title': node.title }, createElement(ResultViewer, { node }))));
}

(globalThis as { __talvoResultCards?: unknown }).__talvoResultCards = { showResults };
