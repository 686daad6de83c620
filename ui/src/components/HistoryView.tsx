export default function HistoryView() {
  return (
    <section className="card" aria-labelledby="history-title" data-testid="history-view">
      <h2 className="card-title" id="history-title">
        History
      </h2>
    </section>
  );
}
