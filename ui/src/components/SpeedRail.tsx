import PresetsCard from './PresetsCard';
import SpeedCard from './SpeedCard';

export default function SpeedRail() {
  return (
    <aside className="rail" aria-label="Speed settings and presets">
      <SpeedCard />
      <PresetsCard />
    </aside>
  );
}
