import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The page is embedded into the application from dist/; debug builds of the application load it
// from this development server on port 1420 instead.
export default defineConfig({
  plugins: [react()],
  clearScreen: false,
  server: { port: 1420, strictPort: true, host: 'localhost' },
  build: { outDir: 'dist', emptyOutDir: true, target: 'es2022', sourcemap: false },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
