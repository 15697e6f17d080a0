// Build step for the page's first screen: its stylesheet goes inline, so the first frame is
// styled without another request, and the chunk behind the account state (the first thing
// the page asks for) is preloaded while the entry script still loads.
// The stylesheet file stays in the bundle: where a build splits sheets off with its lazy
// chunks, their preload lists name it, and a dynamic import whose stylesheet cannot load fails.
import type { Plugin } from 'vite';

export function firstScreen(preloadEntries: string[]): Plugin {
  return {
    name: 'talvo-first-screen',
    apply: 'build',
    enforce: 'post',
    transformIndexHtml: {
      order: 'post',
      handler(html, context) {
        const bundle = context.bundle;
        if (!bundle) return html;
        let page = html.replace(/<link rel="stylesheet"[^>]*href="\.\/(assets\/[^"]+\.css)"[^>]*>/g, (tag, file: string) => {
          const sheet = bundle[file];
          if (!sheet || sheet.type !== 'asset') return tag;
          return `<style>${String(sheet.source)}</style>`;
        });
        const preload = new Set<string>();
        const visit = (file: string) => {
          const chunk = bundle[file];
          if (!chunk || chunk.type !== 'chunk' || chunk.isEntry || preload.has(file)) return;
          preload.add(file);
          chunk.imports.forEach(visit);
        };
        for (const chunk of Object.values(bundle)) {
          if (chunk.type === 'chunk' && preloadEntries.some((entry) => chunk.facadeModuleId?.endsWith(entry))) visit(chunk.fileName);
        }
        const links = [...preload].map((file) => `<link rel="modulepreload" crossorigin href="./${file}">`).join('');
        page = page.replace('</head>', `${links}</head>`);
        return page;
      },
    },
  };
}
