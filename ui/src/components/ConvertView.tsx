import DropZone from './DropZone';
import QueueCard from './QueueCard';

export default function ConvertView() {
  return (
    <>
      <DropZone />
      <QueueCard />
    </>
  );
}
