export default function SettingsView() {
  return (
    <section className="card" aria-labelledby="settings-title" data-testid="settings-view">
      <h2 className="card-title" id="settings-title">
        Settings
      </h2>
    </section>
  );
}
