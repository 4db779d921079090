// The head of a panel: an eyebrow over the panel's title, and at the end a refresh button or
// whatever else the panel shows there.

import type { ReactNode } from "react";
import { RefreshCw } from "lucide-react";
import "./panelHeader.css";

export interface PanelRefresh {
  onClick(): void;
  /** The button's text; a compact button shows only the icon and gives this as its name. */
  label: string;
  compact?: boolean;
  disabled?: boolean;
  iconSize?: number;
}

export interface PanelHeaderProps {
  eyebrow: ReactNode;
  title: ReactNode;
  headingId?: string;
  /** The title's own class and hover text (a long name is cut and given whole in the title). */
  headingClassName?: string;
  headingTitle?: string;
  /** "panel-head" unless the panel lays its head out otherwise. */
  className?: string;
  textClassName?: string;
  refresh?: PanelRefresh;
  children?: ReactNode;
}

export function PanelHeader({
  eyebrow, title, headingId, headingClassName, headingTitle, className = "panel-head", textClassName, refresh, children,
}: PanelHeaderProps) {
  return (
    <div className={className}>
      <div className={textClassName}>
        <span className="eyebrow">{eyebrow}</span>
        <h2 id={headingId} className={headingClassName} title={headingTitle}>{title}</h2>
      </div>
      {refresh && <RefreshButton {...refresh} />}
      {children}
    </div>
  );
}

function RefreshButton({ onClick, label, compact = false, disabled, iconSize = 16 }: PanelRefresh) {
  if (compact) {
    return (
      <button type="button" className="icon-button" aria-label={label} title={label} disabled={disabled} onClick={onClick}>
        <RefreshCw size={iconSize} aria-hidden />
      </button>
    );
  }
  return (
    <button type="button" className="secondary" disabled={disabled} onClick={onClick}>
      <RefreshCw size={iconSize} aria-hidden /> {label}
    </button>
  );
}
