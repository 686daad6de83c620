import { describe, expect, it } from 'vitest';
import { colourPlanLine } from './colourPlan';
import { meta } from './fixtures';

const hlg = { colorPrimaries: 'bt2020', colorTransfer: 'arib-std-b67', videoCodec: 'hevc' };
const pq = { colorPrimaries: 'bt2020', colorTransfer: 'smpte2084', videoCodec: 'hevc' };

describe('the HDR line of a row', () => {
  it.each<[string, object, string, 'vp9' | 'av1', string | null]>([
    ['an HLG phone clip in MP4', hlg, '/v/a.mp4', 'vp9', 'HDR kept: 10-bit HEVC'],
    ['a PQ clip in MOV', pq, '/v/a.MOV', 'vp9', 'HDR kept: 10-bit HEVC'],
    ['PQ in MKV', pq, '/v/a.mkv', 'av1', 'HDR kept: 10-bit HEVC'],
    ['HLG in WebM with VP9', hlg, '/v/a.webm', 'vp9', 'HDR kept: 10-bit VP9'],
    ['HLG in WebM with AV1', hlg, '/v/a.webm', 'av1', 'HDR kept: 10-bit AV1'],
    ['PQ in WebM with VP9: no place for its HDR10 metadata', pq, '/v/a.webm', 'vp9', 'HDR kept: 10-bit VP9 without HDR10 metadata'],
    ['PQ in WebM with AV1 keeps it', pq, '/v/a.webm', 'av1', 'HDR kept: 10-bit AV1'],
    ['an AV1 source in WebM stays AV1', { ...pq, videoCodec: 'av1' }, '/v/a.webm', 'vp9', 'HDR kept: 10-bit AV1'],
    ['HDR in AVI', pq, '/v/a.avi', 'vp9', 'HDR not kept: AVI holds 8-bit H.264'],
    ['SDR BT.709', { colorPrimaries: 'bt709', colorTransfer: 'bt709', videoCodec: 'h264' }, '/v/a.mp4', 'vp9', null],
    ['BT.2020 without an HDR transfer', { colorPrimaries: 'bt2020', colorTransfer: 'bt709', videoCodec: 'hevc' }, '/v/a.mp4', 'vp9', null],
    ['colour unknown', {}, '/v/a.mp4', 'vp9', null],
    ['Dolby Vision over HDR10', { ...pq, dolbyVision: 'hdr10' }, '/v/a.mkv', 'vp9', 'HDR kept: 10-bit HEVC; Dolby Vision layer dropped'],
    ['an iPhone Dolby Vision HLG clip', { ...hlg, dolbyVision: 'hlg' }, '/v/a.MOV', 'vp9', 'HDR kept: 10-bit HEVC; Dolby Vision layer dropped'],
    ['Dolby Vision into WebM', { ...pq, dolbyVision: 'hdr10' }, '/v/a.webm', 'av1', 'HDR kept: 10-bit AV1; Dolby Vision layer dropped'],
    ['Dolby Vision into AVI', { ...pq, dolbyVision: 'hdr10' }, '/v/a.avi', 'vp9', 'HDR not kept: AVI holds 8-bit H.264; Dolby Vision layer dropped'],
    ['Dolby Vision over SDR', { colorPrimaries: 'bt709', colorTransfer: 'bt709', videoCodec: 'hevc', dolbyVision: 'sdr' }, '/v/a.mp4', 'vp9', 'Dolby Vision layer dropped: SDR picture kept'],
    ['Dolby Vision profile 5', { videoCodec: 'hevc', dolbyVision: 'none' }, '/v/a.mp4', 'vp9', 'Colours will look wrong: Dolby Vision profile 5 has no standard picture'],
  ])('%s', (_, colour, path, webm, line) => {
    expect(colourPlanLine(meta(path, colour), path, webm)).toBe(line);
  });
  it('has nothing to say without an inspection', () => expect(colourPlanLine(null, '/v/a.mp4', 'vp9')).toBeNull());
});
