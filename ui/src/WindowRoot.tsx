import { HudApp } from './hud/HudApp';
import { MainWindowApp } from './main/MainWindowApp';

/** The window name from the page address's query: "main" when absent. */
export function windowNameFrom(search: string): string {
  return new URLSearchParams(search).get('window') ?? 'main';
}

export function WindowRoot({ windowName }: { windowName: string }) {
  return windowName === 'hud' ? <HudApp /> : <MainWindowApp />;
}
