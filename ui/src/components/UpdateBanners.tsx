import { useState } from 'react';
import { cancelUpdate, installUpdate } from '../operations';
import type { PageState } from '../state/page';
import { dismissUpdate, downloadPercent, updateBannerShown } from '../state/update';
import { usePageValue } from './page';

const banners = (s: PageState) => ({
  offer: updateBannerShown(s) ? s.updateOffer : null,
  installing: s.installingUpdate,
  percent: s.installingUpdate ? downloadPercent(s) : null,
  error: s.updateError,
  detail: s.updateErrorDetail,
});

// A failed check or install, with the system's own text under "Show details".
function UpdateError({ message, detail }: { message: string; detail: string | null }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="flash warn" role="alert" data-testid="update-error">
      <span>{message}</span>
      {detail && (
        <button type="button" className="link" aria-expanded={open} onClick={() => setOpen(!open)}>
          {open ? 'Hide details' : 'Show details'}
        </button>
      )}
      {detail && open && <pre>{detail}</pre>}
    </div>
  );
}

// Between the success flash and the view: the update banner, the download banner and the
// update-error flash.
export default function UpdateBanners() {
  const [{ offer, installing, percent, error, detail }, store] = usePageValue(banners);
  return (
    <>
      {offer && (
        <div className="flash ok update-banner" role="status" data-testid="update-banner">
          <div className="update-text">
            <strong>Velora {offer.version} is available</strong>
            <span className="muted"> (you have {offer.currentVersion})</span>
            {offer.notes && <p className="update-notes">{offer.notes}</p>}
          </div>
          <div className="update-actions">
            <button type="button" className="button primary" disabled={installing} onClick={() => void installUpdate(store)}>
              Update now
            </button>
            <button type="button" className="button" onClick={() => store.update(dismissUpdate)}>
              Later
            </button>
          </div>
        </div>
      )}
      {installing && (
        <div className="flash ok download-banner" role="status" data-testid="download-banner">
          <div className="update-actions download-head">
            <div data-testid="download-label">
              <strong>Downloading update…</strong>
              {percent !== null && <span className="muted"> {percent}%</span>}
            </div>
            <button type="button" className="button" onClick={() => void cancelUpdate(store)}>
              Later
            </button>
          </div>
          <div
            className="download-progress"
            role="progressbar"
            aria-label="Update download"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={percent ?? undefined}
          >
            <div className="download-progress-fill" data-testid="download-fill" style={{ width: `${percent ?? 10}%` }} />
          </div>
        </div>
      )}
      {error && <UpdateError message={error} detail={detail} />}
    </>
  );
}
