import { CloudUpload } from 'lucide-react';
import { browse } from '../operations';
import { readingText, SUPPORTED_TYPES_TEXT, toolsLine } from '../state/queue';
import { usePage } from './page';

export default function DropZone() {
  const [state, store] = usePage('dragOver', 'importing', 'importProgress', 'toolsStatus');
  const tools = toolsLine(state.toolsStatus);
  return (
    <section className={state.dragOver ? 'drop-zone on' : 'drop-zone'} aria-label="Drop zone" data-testid="drop-zone">
      <CloudUpload size={40} strokeWidth={1.6} aria-hidden="true" />
      <div className="drop-title">Drop videos here</div>
      <div>
        or{' '}
        <button type="button" className="link" onClick={() => void browse(store)}>
          {state.importing ? readingText(state.importProgress) : 'browse files'}
        </button>
      </div>
      <div className="drop-types">{SUPPORTED_TYPES_TEXT}. Process locally. No uploads.</div>
      {tools && (
        <div className="drop-tools" data-testid="tools-line">
          {tools}
        </div>
      )}
    </section>
  );
}
