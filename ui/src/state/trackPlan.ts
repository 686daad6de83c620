// What becomes of a source's subtitle tracks, as the core reports it: tracks the output (a file of
// the source's own kind) cannot hold are dropped. MP4, MOV and WebM hold text subtitles only, AVI
// none; Matroska holds every kind FFmpeg reads. Nothing to say when every track is kept.
import type { VideoMetadata } from '../commands';
import { pathExtension } from './format';

function reason(extension: string): string {
  switch (extension) {
    case 'avi':
      return 'AVI holds no subtitles';
    case 'mkv':
      return 'MKV cannot hold their format';
    case 'webm':
      return 'WebM holds text subtitles only';
    case 'mov':
      return 'MOV holds text subtitles only';
    default:
      return 'MP4 holds text subtitles only';
  }
}

export function trackPlanLine(meta: Pick<VideoMetadata, 'subtitleTracks' | 'subtitlesKept'> | null | undefined, path: string): string | null {
  const tracks = meta?.subtitleTracks ?? 0;
  const dropped = tracks - Math.min(meta?.subtitlesKept ?? 0, tracks);
  if (dropped <= 0) return null;
  const count = dropped === tracks ? (tracks === 1 ? 'The subtitle track' : `All ${tracks} subtitle tracks`) : `${dropped} of ${tracks} subtitle tracks`;
  return `${count} dropped: ${reason(pathExtension(path))}`;
}
