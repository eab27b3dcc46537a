// The pages of the main window. Each is a stand-in with its final props until the page itself
// is built; MainWindowApp wires them exactly as the finished pages expect.

import type { Appearance } from '../../types';
import { settingsSections } from '../sections';

export interface ActivityViewProps {
  onOpenSettings: () => void;
}
export interface AppearanceViewProps {
  appearance: Appearance;
  saveError: string | null;
  onChange: (appearance: Appearance) => void;
}
export interface SettingsViewProps {
  onReplayOnboarding: () => void;
}
export interface OnboardingFlowProps {
  /** `openSettings`: show the Settings page once the working window is back. */
  onDone: (openSettings: boolean) => void;
}

function ViewHead({ title }: { title: string }) {
  return (
    <div className="mw-view-head">
      <h1 className="mw-view-title">{title}</h1>
    </div>
  );
}

export function ActivityView(_: ActivityViewProps) {
  return <ViewHead title="Activity" />;
}

export function DictionaryView() {
  return <ViewHead title="Dictionary" />;
}

export function AppearanceView({ saveError }: AppearanceViewProps) {
  return (
    <>
      <ViewHead title="Appearance" />
      {saveError !== null && <p className="mw-hint mw-hint--danger">{`Couldn't save that. ${saveError}`}</p>}
    </>
  );
}

export function SettingsView(_: SettingsViewProps) {
  return (
    <>
      <ViewHead title="Settings" />
      {settingsSections.map((s) => (
        <section key={s.id} className="mw-settings-section" data-settings-section={s.id}>
          <div className="mw-section-label">{s.label}</div>
        </section>
      ))}
    </>
  );
}

export function OnboardingFlow({ onDone }: OnboardingFlowProps) {
  return (
    <div className="mw-content">
      <ViewHead title="Welcome to Ostrel Voice" />
      <div className="mw-row">
        <button type="button" className="mw-btn mw-btn--accent" onClick={() => onDone(false)}>
          Get started
        </button>
      </div>
    </div>
  );
}
