// Queue thumbnails load one at a time, and only once their row is on screen: every <video> sets up
// a media pipeline in the web view, and many of them at once hold the page thread for seconds.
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
