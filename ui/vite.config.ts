import { execFileSync } from 'node:child_process';
import { resolve } from 'node:path';
import { defineConfig, type Plugin } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { firstFrame } from './plugins/firstFrame';

// The application icon, rendered from src-shell/icons/velora.svg by scripts/icons at 32 x 32 and
// inlined into the script as a PNG data URL (`import icon from 'virtual:app-icon'`).
function appIcon(): Plugin {
  const id = 'virtual:app-icon';
  const svg = resolve(__dirname, '../src-shell/icons/velora.svg');
  return {
    name: 'velora-app-icon',
    resolveId: (source) => (source === id ? '\0' + id : null),
    load(loaded) {
      if (loaded !== '\0' + id) return null;
      this.addWatchFile(svg);
      const png = execFileSync(resolve(__dirname, '../scripts/icons'), ['--stdout', '32']);
      return `export default ${JSON.stringify('data:image/png;base64,' + png.toString('base64'))};`;
    },
  };
}

// The page is embedded into the application from dist/; debug builds of the application load it
// from this development server on port 1420 instead, without the first frame that the built
// index.html carries (plugins/firstFrame.ts).
export default defineConfig({
  plugins: [react(), appIcon(), firstFrame(() => [react(), appIcon()])],
  clearScreen: false,
  server: { port: 1420, strictPort: true, host: 'localhost' },
  build: { outDir: 'dist', emptyOutDir: true, target: 'es2022', sourcemap: false },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}', 'plugins/**/*.test.ts'],
  },
});
