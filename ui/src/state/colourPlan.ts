// What becomes of a source's HDR picture, as the core decides it: PQ or HLG with BT.2020 primaries
// stays HDR in 10 bits (HEVC in MP4, MOV and MKV; VP9 profile 2 in WebM, or AV1 when WebM is
// made with AV1 or the source is AV1); AVI holds 8-bit H.264 only. None for SDR or unknown colour.
import type { VideoMetadata } from '../commands';
import { pathExtension } from './format';

const HDR_TRANSFERS = new Set(['smpte2084', 'arib-std-b67']);

export function isHdr(meta: Pick<VideoMetadata, 'colorPrimaries' | 'colorTransfer'> | null | undefined): boolean {
  return !!meta && meta.colorPrimaries === 'bt2020' && HDR_TRANSFERS.has(meta.colorTransfer ?? '');
}

export function colourPlanLine(
  meta: Pick<VideoMetadata, 'colorPrimaries' | 'colorTransfer' | 'videoCodec'> | null | undefined,
  path: string,
  webmVideo: 'vp9' | 'av1',
): string | null {
  if (!isHdr(meta)) return null;
  const extension = pathExtension(path);
  if (extension === 'avi') return 'HDR not kept: AVI holds 8-bit H.264';
  if (extension === 'webm') return webmVideo === 'av1' || meta?.videoCodec === 'av1' ? 'HDR kept: 10-bit AV1' : 'HDR kept: 10-bit VP9';
  return 'HDR kept: 10-bit HEVC';
}
