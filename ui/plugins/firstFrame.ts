// The built index.html carries the window's first frame (src/firstFrame.tsx, drawn by the page's own
// components) with the style it needs inlined: the rules of styles.css that its elements use, picked
// by Beasties. The whole style sheet still loads, without holding up the first frame: its link
// moves to the end of the body, where it keeps the script waiting until it has arrived, so React's
// first commit has every rule.
import { readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import Beasties from 'beasties';
import { createServer, type Plugin, type PluginOption } from 'vite';

const MOUNT = '<div id="app"></div>';

// index.html with the frame in its mount element and the head's additions before </head>.
export function withFirstFrame(html: string, frame: string, head: string): string {
  if (html.split(MOUNT).length !== 2) throw new Error(`index.html must hold ${MOUNT} once`);
  if (html.split('</head>').length !== 2) throw new Error('index.html must have one </head>');
  return html.replace('</head>', `${head}</head>`).replace(MOUNT, `<div id="app">${frame}</div>`);
}

// `plugins` are those that the page's modules need to load in Node (JSX, the icon).
export function firstFrame(plugins: () => PluginOption[]): Plugin {
  let root = '';
  let outDir = '';
  return {
    name: 'velora-first-frame',
    apply: 'build',
    configResolved(config) {
      root = config.root;
      outDir = resolve(config.root, config.build.outDir);
    },
    async transformIndexHtml(html) {
      const server = await createServer({
        configFile: false,
        root,
        logLevel: 'error',
        plugins: plugins(),
        appType: 'custom',
        server: { middlewareMode: true, hmr: false, ws: false },
        optimizeDeps: { noDiscovery: true, include: [] },
      });
      try {
        const page = (await server.ssrLoadModule('/src/firstFrame.tsx')) as typeof import('../src/firstFrame');
        return withFirstFrame(html, page.firstFrameMarkup(), page.firstFrameHead());
      } finally {
        await server.close();
      }
    },
    async writeBundle() {
      const file = join(outDir, 'index.html');
      const beasties = new Beasties({
        path: outDir,
        publicPath: '/',
        // The dark palette applies once the head's script has set data-appearance.
        allowRules: [/data-appearance/],
        reduceInlineStyles: false,
        pruneSource: false,
        logLevel: 'warn',
      });
      const html = await beasties.process(readFileSync(file, 'utf8'));
      // The mark of where Beasties looked for elements, left on the root.
      writeFileSync(file, html.replace(/ data-beasties-container(?:="")?/, ''));
    },
  };
}
