import { useEffect, useRef, useState } from 'react';
import { announcementsFor } from '../state/announce';
import type { PageState } from '../state/page';
import { useStore } from './page';

// A polite live region: tells assistive technology when a row finishes, fails or is cancelled,
// and how the run ended, without moving the focus.
export default function Announcer() {
  const store = useStore();
  const [text, setText] = useState('');
  const last = useRef<PageState>(store.get());
  useEffect(
    () =>
      store.subscribe(() => {
        const next = store.get();
        const said = announcementsFor(last.current, next);
        last.current = next;
        if (said.length > 0) setText(said.join(' '));
      }),
    [store],
  );
  return (
    <div className="visually-hidden" aria-live="polite" aria-atomic="true" data-testid="announcer">
      {text}
    </div>
  );
}
