// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { withFirstFrame } from './firstFrame';

const PAGE = '<html><head><title>Velora</title></head><body><div id="app"></div></body></html>';

describe('withFirstFrame', () => {
  it('puts the frame into the mount element and the head additions before </head>', () => {
    expect(withFirstFrame(PAGE, '<div class="first-frame">F</div>', '<style>s</style>')).toBe(
      '<html><head><title>Velora</title><style>s</style></head><body><div id="app"><div class="first-frame">F</div></div></body></html>',
    );
  });

  it.each([
    ['without a mount element', PAGE.replace('<div id="app"></div>', '')],
    ['with two', PAGE.replace('</body>', '<div id="app"></div></body>')],
    ['without a head', PAGE.replace('</head>', '')],
  ])('refuses a page %s', (_, html) => {
    expect(() => withFirstFrame(html, 'F', 'H')).toThrow(/index.html must/);
  });
});
