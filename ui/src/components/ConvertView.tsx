import DropZone from './DropZone';
import OutputBar from './OutputBar';
import QueueCard from './QueueCard';

export default function ConvertView() {
  return (
    <>
      <DropZone />
      <QueueCard />
      <OutputBar />
    </>
  );
}
