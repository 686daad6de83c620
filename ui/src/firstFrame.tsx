// The window's first frame: the Convert view as App draws it when the page starts (an empty queue,
// no answer from the core yet), drawn when the page is built and written into index.html's #app
// (plugins/firstFrame.ts), so that the window shows the page's frame before the script has run.
// One frame for a wide window and one for a narrow one; index.html's style shows the one that
// fits. React's first commit replaces it with the same elements in the same places. It cannot be
// used (inert) and is hidden from assistive technology: the page is announced once, as React
// draws it.
import { renderToStaticMarkup } from 'react-dom/server';
import App from './App';
import { DARK_QUERY } from './appearance';
import { BuildWidth, NARROW_QUERY } from './components/layout';
import { createStore } from './state/store';

function frame(width: 'wide' | 'narrow'): string {
  const markup = renderToStaticMarkup(
    <BuildWidth.Provider value={width}>
      <App store={createStore()} />
    </BuildWidth.Provider>,
  );
  // Ids, test ids and the names of radio groups belong to the page's own elements: in the two
  // frames each would be there twice, and one frame's ticked choice would untick the other's.
  return markup.replace(/ (?:id|name|data-testid)="[^"]*"/g, '');
}

// What goes into #app.
export function firstFrameMarkup(): string {
  return (
    '<div class="first-frame" inert aria-hidden="true">' +
    `<div class="first-frame-wide">${frame('wide')}</div>` +
    `<div class="first-frame-narrow">${frame('narrow')}</div>` +
    '</div>'
  );
}

// What goes into the head, before anything is drawn: the frame that fits the window, and the
// desktop's palette (applyAppearance sets the same once the script runs).
export function firstFrameHead(): string {
  return (
    '<style>' +
    '.first-frame,.first-frame>div{height:100%}' +
    `@media ${NARROW_QUERY}{.first-frame-wide{display:none}}` +
    `@media not all and ${NARROW_QUERY}{.first-frame-narrow{display:none}}` +
    '</style>' +
    `<script>document.documentElement.dataset.appearance=matchMedia(${JSON.stringify(DARK_QUERY)}).matches?'dark':'light'</script>`
  );
}
