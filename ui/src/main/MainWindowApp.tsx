import { useCallback, useEffect, useRef, useState, type MouseEvent } from 'react';
import { ActivityView } from '../activity/ActivityView';
import { BookIcon, HalfCircleIcon, HouseIcon, SlidersIcon } from '../controls/icons';
import { holdSubscription, ipc, onShowPage } from '../ipc';
import { useKept, useKeptScroll } from '../kept';
import { OnboardingFlow } from '../onboarding/OnboardingFlow';
import { AppearanceView } from '../pages/AppearanceView';
import { DictionaryView } from '../pages/DictionaryView';
import { SettingsView } from '../settings/SettingsView';
import { applyAppearance, systemPrefersDark } from '../theme/appearance';
import { useAppearance } from '../theme/useAppearance';
import { isPageId, type Appearance, type PageId, type Settings } from '../types';
import { HelpSection } from './HelpSection';
import mwCss from './mw.css?inline';
import { startScrollSpy, type ScrollSpy } from './scrollSpy';
import { appearanceSaveDelay, settingsSections, sidebarPages } from './sections';

const pageIcons = {
  activity: HouseIcon,
  dictionary: BookIcon,
  appearance: HalfCircleIcon,
  settings: SlidersIcon,
};

const reducedMotion = () =>
  typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;

/** The window's own title bar; all of it is the window's drag region. */
function TitleBar() {
  // The drag starts on the first movement with the button held, not on the press: once the
  // window system has taken the pointer for a move, the page would never see the second
  // press of a double click.
  const armed = useRef(false);
  const onMouseDown = (e: MouseEvent) => {
    if (e.button !== 0) return;
    armed.current = e.detail < 2;
    if (e.detail === 2) ipc.shell('window:toggle_maximize').catch(() => {});
  };
  const onMouseMove = (e: MouseEvent) => {
    if (!armed.current) return;
    armed.current = false;
    if (e.buttons & 1) ipc.shell('window:start_dragging').catch(() => {});
  };
  const disarm = () => {
    armed.current = false;
  };
  return (
    <div
      className="mw-titlebar"
      data-drag-region=""
      onMouseDown={onMouseDown}
      onMouseMove={onMouseMove}
      onMouseUp={disarm}
      onMouseLeave={disarm}
    >
      <span className="mw-title">Ostrel Voice</span>
    </div>
  );
}

/** The main window's page: title bar, first-run gate, sidebar and the page shown. */
export function MainWindowApp() {
  const pending = useRef<Appearance | null>(null);
  const saveTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // For the save when the page unloads, which cannot wait for a fresh read: the settings as
  // read at the last edit, and whether that edit is still to be saved.
  const lastSettings = useRef<Settings | null>(null);
  const unsaved = useRef(false);

  const { appearance, setAppearance } = useAppearance(() => unsaved.current);
  const [page, setPage] = useKept<PageId>('main.page', 'activity', isPageId);
  const [activeSection, setActiveSection] = useState<string>(settingsSections[0].id);
  // Kept too, as the first-run flow replayed from Settings is shown while the settings say it was completed.
  const [onboardingCompleted, setOnboardingCompleted] = useKept<boolean | null>('main.onboardingCompleted', null);
  const [saveError, setSaveError] = useState<string | null>(null);
  const contentRef = useRef<HTMLElement>(null);
  const spy = useRef<ScrollSpy | null>(null);

  useEffect(() => {
    let cancelled = false;
    ipc.invoke<Settings>('get_settings').then(
      (s) => {
        lastSettings.current = s;
        if (!cancelled) setOnboardingCompleted((shown) => shown ?? s.onboarding_completed);
      },
      () => {
        if (!cancelled) setOnboardingCompleted((shown) => shown ?? true);
      },
    );
    const release = holdSubscription(
      onShowPage((id) => {
        if (isPageId(id)) setPage(id);
      }),
    );
    return () => {
      cancelled = true;
      release();
    };
  }, []);

  /** Saves the pending appearance over the settings as the back end has them now. */
  const saveAppearanceNow = useCallback(async () => {
    const next = pending.current;
    if (!next) return;
    try {
      const current = await ipc.invoke<Settings>('get_settings');
      const settings = { ...current, appearance: next };
      await ipc.invoke('set_settings', { settings });
      lastSettings.current = settings;
      if (pending.current === next) unsaved.current = false;
      setSaveError(null);
    } catch (err) {
      setSaveError(String(err));
    }
  }, []);

  useEffect(() => {
    // Unloading leaves no time for a fresh read, so an edit not saved yet goes out at once
    // over the settings read when it was made. A saved one is not written again: settings
    // read that long ago could undo what was changed since.
    const flushOnUnload = () => {
      clearTimeout(saveTimer.current);
      const next = pending.current;
      if (!next || !unsaved.current) return;
      if (lastSettings.current) {
        ipc.invoke('set_settings', { settings: { ...lastSettings.current, appearance: next } }).catch(() => {});
      } else {
        void saveAppearanceNow();
      }
    };
    window.addEventListener('pagehide', flushOnUnload);
    return () => {
      window.removeEventListener('pagehide', flushOnUnload);
      clearTimeout(saveTimer.current);
      void saveAppearanceNow();
    };
  }, [saveAppearanceNow]);

  const onAppearanceChange = useCallback(
    (next: Appearance) => {
      setAppearance(next);
      applyAppearance(next, systemPrefersDark());
      pending.current = next;
      unsaved.current = true;
      clearTimeout(saveTimer.current);
      saveTimer.current = setTimeout(() => void saveAppearanceNow(), appearanceSaveDelay);
      ipc.invoke<Settings>('get_settings').then(
        (s) => {
          lastSettings.current = s;
        },
        () => {},
      );
    },
    [setAppearance, saveAppearanceNow],
  );

  const working = onboardingCompleted === true;
  useKeptScroll(contentRef, 'main.content', working);
  useEffect(() => {
    const pane = contentRef.current;
    if (!working || page !== 'settings' || !pane) return;
    const s = startScrollSpy(pane, settingsSections[0].id, setActiveSection, reducedMotion);
    spy.current = s;
    return () => {
      s.stop();
      spy.current = null;
    };
  }, [working, page]);

  const onDone = useCallback((openSettings: boolean) => {
    setOnboardingCompleted(true);
    if (openSettings) setPage('settings');
  }, []);

  const content = () => {
    switch (page) {
      case 'activity':
        return <ActivityView onOpenSettings={() => setPage('settings')} />;
      case 'dictionary':
        return <DictionaryView />;
      case 'appearance':
        return <AppearanceView appearance={appearance} saveError={saveError} onChange={onAppearanceChange} />;
      case 'settings':
        return <SettingsView onReplayOnboarding={() => setOnboardingCompleted(false)} />;
      case 'account':
        return <HelpSection />;
    }
  };

  return (
    <div className="mw-root">
      <style>{mwCss}</style>
      <TitleBar />
      {onboardingCompleted === false && <OnboardingFlow onDone={onDone} />}
      {working && (
        <div className="mw-body">
          <nav className="mw-sidebar">
            <div className="mw-nav">
              {sidebarPages.map(({ id, label }) => {
                const Icon = pageIcons[id];
                return (
                  <div key={id} className="mw-nav-group">
                    <button
                      type="button"
                      className={page === id ? 'mw-nav-item mw-nav-item--active' : 'mw-nav-item'}
                      aria-current={page === id ? 'page' : undefined}
                      onClick={() => setPage(id)}
                    >
                      <span className="mw-nav-icon">
                        <Icon size={14} />
                      </span>
                      {label}
                    </button>
                    {id === 'settings' && page === 'settings' && (
                      <div className="mw-nav-sub" role="group" aria-label="Settings sections">
                        {settingsSections.map((s) => (
                          <button
                            key={s.id}
                            type="button"
                            className={
                              activeSection === s.id ? 'mw-nav-subitem mw-nav-subitem--active' : 'mw-nav-subitem'
                            }
                            aria-current={activeSection === s.id ? 'true' : undefined}
                            onClick={() => spy.current?.jumpTo(s.id)}
                          >
                            {s.label}
                          </button>
                        ))}
                      </div>
                    )}
                  </div>
                );
              })}
            </div>
            <div className="mw-foot">
              <button
                type="button"
                className={page === 'account' ? 'mw-foot-btn mw-foot-btn--active' : 'mw-foot-btn'}
                aria-current={page === 'account' ? 'page' : undefined}
                onClick={() => setPage('account')}
              >
                Help
              </button>
            </div>
          </nav>
          <main className="mw-content" ref={contentRef}>
            {content()}
          </main>
        </div>
      )}
    </div>
  );
}
