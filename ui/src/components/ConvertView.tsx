import type { ReactNode } from 'react';
import DropZone from './DropZone';
import OutputBar from './OutputBar';
import QueueCard from './QueueCard';

// The drop zone, the queue and the bar with Process; on a narrow window the speed rail too, under
// the drop zone.
export default function ConvertView({ rail = null }: { rail?: ReactNode }) {
  return (
    <>
      <DropZone />
      {rail}
      <QueueCard />
      <OutputBar />
    </>
  );
}
