import type { ReactNode } from "react";

/** Stand-in for a screen that is not built yet. */
export function PlaceholderScreen({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <section className="screen">
      {children}
      <article className="panel placeholder-panel" data-testid="placeholder-screen">
        <h2>{title}</h2>
        <p className="muted">This screen is on its way.</p>
      </article>
    </section>
  );
}
