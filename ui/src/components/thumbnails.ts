// Queue thumbnails load one at a time, and only once their row is on screen: every <video> sets up
// a media pipeline in the web view, and many of them at once hold the page thread for seconds. Each
// draws its first frame into a canvas and lets its video go, so that a waiting or running queue
// holds no pipelines: a paused one goes on buffering its clip and costs the page its time.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';

const waiting: Array<() => void> = [];
let loading = false;

function next() {
  const start = waiting.shift();
  loading = start !== undefined;
  start?.();
}

// `go` turns true when the element may start loading; `done` hands the turn on (on loadedmetadata
// or error). A row that goes away hands it on too.
export function useThumbnailTurn(ref: RefObject<Element | null>, wanted: boolean): { go: boolean; done: () => void } {
  const [go, setGo] = useState(false);
  const holding = useRef(false);
  const given = useRef(false);
  useEffect(() => {
    if (!wanted || given.current) return;
    const ticket = () => {
      given.current = true;
      holding.current = true;
      setGo(true);
    };
    const request = () => {
      waiting.push(ticket);
      if (!loading) next();
    };
    let observer: IntersectionObserver | null = null;
    const element = ref.current;
    if (typeof IntersectionObserver === 'undefined' || !element) {
      request();
    } else {
      observer = new IntersectionObserver((entries) => {
        if (entries.some((e) => e.isIntersecting)) {
          observer?.disconnect();
          request();
        }
      });
      observer.observe(element);
    }
    return () => {
      observer?.disconnect();
      const i = waiting.indexOf(ticket);
      if (i >= 0) waiting.splice(i, 1);
      if (holding.current) {
        holding.current = false;
        next();
      }
    };
  }, [ref, wanted]);
  const done = useCallback(() => {
    if (!holding.current) return;
    holding.current = false;
    next();
  }, []);
  return { go, done };
}

// The part of a `width` x `height` picture that fills a `boxWidth` x `boxHeight` box the way
// object-fit: cover does: scaled to cover the box and centred, the overflow cut off evenly.
export function coverCrop(width: number, height: number, boxWidth: number, boxHeight: number): { x: number; y: number; width: number; height: number } | null {
  if (!(width > 0 && height > 0 && boxWidth > 0 && boxHeight > 0)) return null;
  const scale = Math.max(boxWidth / width, boxHeight / height);
  const w = Math.min(width, boxWidth / scale);
  const h = Math.min(height, boxHeight / scale);
  return { x: (width - w) / 2, y: (height - h) / 2, width: w, height: h };
}

// Draws the video's current frame into the canvas at the size of the box it fills and the
// screen's pixel density; false when there is no picture to draw.
export function drawStill(video: HTMLVideoElement, canvas: HTMLCanvasElement, box: Element): boolean {
  const density = window.devicePixelRatio || 1;
  const boxWidth = Math.round(box.clientWidth * density);
  const boxHeight = Math.round(box.clientHeight * density);
  const crop = coverCrop(video.videoWidth, video.videoHeight, boxWidth, boxHeight);
  const context = canvas.getContext('2d');
  if (!crop || !context) return false;
  canvas.width = boxWidth;
  canvas.height = boxHeight;
  context.imageSmoothingQuality = 'high';
  context.drawImage(video, crop.x, crop.y, crop.width, crop.height, 0, 0, boxWidth, boxHeight);
  return true;
}

// Stops a video loading and lets its media pipeline go.
export function releaseVideo(video: HTMLVideoElement): void {
  video.removeAttribute('src');
  video.load();
}
