import { describe, expect, it } from 'vitest';
import { downloadPercent, updateBannerShown } from './update';
import { supportZipName } from './support';
import { exportFolderLabel } from './settings';

describe('downloadPercent', () => {
  it.each([
    [0, null, null],
    [500, 0, null],
    [500, -1, null],
    [0, 1000, 0],
    [4, 1000, 0],
    [5, 1000, 1],
    [333, 1000, 33],
    [999, 1000, 100],
    [1000, 1000, 100],
    [1500, 1000, 100],
  ])('%d of %s bytes -> %s', (downloadedBytes, downloadTotal, percent) => {
    expect(downloadPercent({ downloadedBytes, downloadTotal })).toBe(percent);
  });
});

describe('the update banner', () => {
  const offer = { version: '1.3.0', currentVersion: '1.2.0', notes: null, date: null };
  it.each([
    [null, false, false, false],
    [offer, false, false, true],
    [offer, true, false, false],
    [offer, false, true, false],
  ])('offer %o, dismissed %s, installing %s -> shown %s', (updateOffer, updateDismissed, installingUpdate, shown) => {
    expect(updateBannerShown({ updateOffer, updateDismissed, installingUpdate })).toBe(shown);
  });
});

describe('the support zip default name', () => {
  it.each([
    [new Date(2025, 0, 3, 9, 5), 'Velora-support-20250103-0905.zip'],
    [new Date(2024, 11, 31, 23, 59), 'Velora-support-20241231-2359.zip'],
    [new Date(2025, 9, 10, 0, 0, 59), 'Velora-support-20251010-0000.zip'],
  ])('%s -> %s', (at, name) => {
    expect(supportZipName(at)).toBe(name);
  });

  it('reads the local clock, not UTC', () => {
    const zone = process.env.TZ;
    process.env.TZ = 'Asia/Tokyo';
    try {
      // 00:05 UTC is 09:05 in Tokyo.
      expect(supportZipName(new Date(Date.UTC(2025, 0, 3, 0, 5)))).toBe('Velora-support-20250103-0905.zip');
    } finally {
      if (zone === undefined) delete process.env.TZ;
      else process.env.TZ = zone;
    }
  });
});

describe('the export folder label', () => {
  it.each([
    [null, 'Next to each source file'],
    ['/home/me/Videos/Fast', '/home/me/Videos/Fast'],
  ])('%s -> %s', (exportDir, label) => {
    expect(exportFolderLabel({ exportDir })).toBe(label);
  });
});
