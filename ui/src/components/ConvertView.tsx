import { lazy, Suspense, type ReactNode } from 'react';
import type { PageState } from '../state/page';
import DropZone from './DropZone';
import OutputBar from './OutputBar';
import { usePageValue } from './page';
import QueueCard from './QueueCard';

// The preview's code is loaded when a row is first previewed.
const PreviewPanel = lazy(() => import('./PreviewPanel'));
const previewOpen = (s: PageState) => s.preview.rowId !== null;

// The drop zone, the queue, the preview of the chosen row and the bar with Process, last: it
// keeps to the bottom of the view and would cover what came after it. On a narrow window the
// speed rail too, under the drop zone.
export default function ConvertView({ rail = null }: { rail?: ReactNode }) {
  const [open] = usePageValue(previewOpen);
  return (
    <>
      <DropZone />
      {rail}
      <QueueCard />
      {open && (
        <Suspense fallback={null}>
          <PreviewPanel />
        </Suspense>
      )}
      <OutputBar />
    </>
  );
}
