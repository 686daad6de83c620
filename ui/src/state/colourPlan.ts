// What becomes of a source's HDR picture, as the core decides it: PQ or HLG with BT.2020 primaries
// stays HDR in 10 bits (HEVC in MP4, MOV and MKV; VP9 profile 2 in WebM, or AV1 when WebM is
// made with AV1 or the source is AV1), PQ's HDR10 metadata with it except in VP9; AVI holds 8-bit
// H.264 only. A Dolby Vision source keeps its base layer, HDR10, HLG or SDR, and loses the Dolby
// Vision layer; profile 5 has no standard picture underneath. None for SDR or unknown colour.
import type { VideoMetadata } from '../commands';
import { pathExtension } from './format';

const HDR_TRANSFERS = new Set(['smpte2084', 'arib-std-b67']);

export function isHdr(meta: Pick<VideoMetadata, 'colorPrimaries' | 'colorTransfer'> | null | undefined): boolean {
  return !!meta && meta.colorPrimaries === 'bt2020' && HDR_TRANSFERS.has(meta.colorTransfer ?? '');
}

export function colourPlanLine(
  meta: Pick<VideoMetadata, 'colorPrimaries' | 'colorTransfer' | 'videoCodec' | 'dolbyVision'> | null | undefined,
  path: string,
  webmVideo: 'vp9' | 'av1',
): string | null {
  const dolbyVision = meta?.dolbyVision;
  if (dolbyVision === 'none') return 'Colours will look wrong: Dolby Vision profile 5 has no standard picture';
  if (!isHdr(meta)) return dolbyVision ? 'Dolby Vision layer dropped: SDR picture kept' : null;
  const extension = pathExtension(path);
  const dropped = dolbyVision ? '; Dolby Vision layer dropped' : '';
  if (extension === 'avi') return 'HDR not kept: AVI holds 8-bit H.264' + dropped;
  if (extension === 'webm') {
    const codec = webmVideo === 'av1' || meta?.videoCodec === 'av1' ? 'AV1' : 'VP9';
    // VP9 has no place for PQ's mastering display and light levels, and FFmpeg's WebM muxer
    // writes them only when the source's container carries them.
    const unkept = codec === 'VP9' && meta?.colorTransfer === 'smpte2084' ? ' without HDR10 metadata' : '';
    return `HDR kept: 10-bit ${codec}${unkept}${dropped}`;
  }
  return 'HDR kept: 10-bit HEVC' + dropped;
}
