export function App() {
  return (
    <main className="placeholder" data-testid="tovek-root">
      <h1>Tovek</h1>
      <p>Launcher is starting.</p>
    </main>
  );
}
