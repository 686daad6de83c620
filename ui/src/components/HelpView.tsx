export default function HelpView() {
  return (
    <section className="card" aria-labelledby="help-title" data-testid="help-view">
      <h2 className="card-title" id="help-title">
        Help &amp; Support
      </h2>
    </section>
  );
}
