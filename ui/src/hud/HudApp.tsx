import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { holdSubscription, ipc, onAudioLevel, onPrepaint, onStateChanged } from '../ipc';
import { initialMeterState, levelToBar, type MeterState } from '../meter';
import { useAppearance } from '../theme/useAppearance';
import type { PillSize, StateChangedPayload } from '../types';
import {
  HUD_BAR_COUNT,
  HUD_BAR_DECAY,
  HUD_BAR_INTERVAL,
  HUD_PILL_CHROME,
  HUD_PREPAINT_FRAMES,
  HUD_TIMER_INTERVAL,
} from './constants';
import hudCss from './hud.css?inline';
import { HudPillContent } from './HudPillContent';

interface Meter {
  state: MeterState;
  lastBar: number;
  peak: number;
  lastPush: number;
  /** wall-clock start of the recording shown; null until the first one */
  recordingStart: number | null;
}

/** The HUD window's page: one pill that follows the dictation state. */
export function HudApp() {
  const { appearance } = useAppearance();
  const size: PillSize = appearance.pill_size === 'compact' ? 'compact' : 'normal';

  const [state, setState] = useState<string>('idle');
  const [message, setMessage] = useState<string | undefined>();
  const [hint, setHint] = useState<string | undefined>();
  const [words, setWords] = useState<number | undefined>();
  const [latched, setLatched] = useState(false);
  const [bars, setBars] = useState<number[]>(() => new Array(HUD_BAR_COUNT.normal).fill(0));
  const [elapsedMs, setElapsedMs] = useState(0);
  const [pillWidth, setPillWidth] = useState<number | undefined>();
  // While idle in a window nobody sees, the recording pill is drawn for a few frames, so that
  // the engine has drawn its like once before the first real show (see onPrepaint).
  const [prepainting, setPrepainting] = useState(false);

  // The handlers read these, so each sees the current values rather than those of its render.
  const stateRef = useRef('idle');
  const sizeRef = useRef<PillSize>(size);
  sizeRef.current = size;
  const meter = useRef<Meter>({ state: initialMeterState(), lastBar: 0, peak: 0, lastPush: 0, recordingStart: null });
  const innerRef = useRef<HTMLDivElement>(null);
  const pillRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let cancelled = false;
    let heardEvent = false;
    ipc.invoke<string>('get_state').then(
      (s) => {
        // A state event that came first is newer than this answer.
        if (cancelled || heardEvent) return;
        stateRef.current = s;
        setState(s);
      },
      () => {},
    );

    const onState = (p: StateChangedPayload) => {
      heardEvent = true;
      setPrepainting(false);
      if (p.state === 'recording' && stateRef.current !== 'recording') {
        const m = meter.current;
        m.recordingStart = Date.now();
        m.state = initialMeterState();
        m.lastBar = 0;
        m.peak = 0;
        m.lastPush = performance.now();
        setElapsedMs(0);
        setBars(new Array(HUD_BAR_COUNT[sizeRef.current]).fill(0));
      }
      stateRef.current = p.state;
      setState(p.state);
      setMessage(p.message);
      setHint(p.hint);
      setWords(p.words);
      setLatched(p.latched ?? false);
    };

    const onLevel = (rms: number) => {
      if (stateRef.current !== 'recording') return;
      const m = meter.current;
      const { bar, meter: next } = levelToBar(rms, m.state);
      m.state = next;
      m.peak = Math.max(m.peak, bar);
      const now = performance.now();
      if (now - m.lastPush >= HUD_BAR_INTERVAL) {
        const pushed = Math.max(m.peak, HUD_BAR_DECAY * m.lastBar);
        setBars((old) => [...old.slice(1), pushed]);
        m.lastBar = pushed;
        m.peak = 0;
        m.lastPush = now;
      }
    };

    let frame = 0;
    const releasePrepaint = onPrepaint(() => {
      if (heardEvent || stateRef.current !== 'idle') return;
      setPrepainting(true);
      // Counted in frames, as a frame comes only once the one before it is drawn.
      let left = HUD_PREPAINT_FRAMES;
      const next = () => {
        if (cancelled || heardEvent) return;
        if (--left <= 0) {
          setPrepainting(false);
          return;
        }
        frame = requestAnimationFrame(next);
      };
      frame = requestAnimationFrame(next);
    });

    const releaseState = holdSubscription(onStateChanged(onState));
    const releaseLevel = holdSubscription(onAudioLevel(onLevel));
    return () => {
      cancelled = true;
      cancelAnimationFrame(frame);
      releasePrepaint();
      releaseState();
      releaseLevel();
    };
  }, []);

  useEffect(() => {
    if (state !== 'recording') return;
    const m = meter.current;
    if (m.recordingStart === null) m.recordingStart = Date.now();
    const start = m.recordingStart;
    const tick = () => setElapsedMs(Date.now() - start);
    tick();
    const timer = setInterval(tick, HUD_TIMER_INTERVAL);
    return () => clearInterval(timer);
  }, [state]);

  useLayoutEffect(() => {
    const inner = innerRef.current;
    if (!inner) return;
    setPillWidth(inner.scrollWidth + HUD_PILL_CHROME[size]);
  }, [state, prepainting, words, message, hint, latched, elapsedMs, size]);

  const shown = state === 'idle' && prepainting ? 'recording' : state;
  const pillShown = shown !== 'idle';

  // The shell hears where the pill is whenever its box changes, frame by frame while its width
  // moves. Offsets, not the bounding box: the entry animation's scale is no change of place.
  useEffect(() => {
    const pill = pillRef.current;
    if (!pill || typeof ResizeObserver === 'undefined') return;
    const report = () => {
      let x = 0;
      let y = 0;
      for (let e: HTMLElement | null = pill; e; e = e.offsetParent as HTMLElement | null) {
        x += e.offsetLeft;
        y += e.offsetTop;
      }
      ipc.shape({ x, y, width: pill.offsetWidth, height: pill.offsetHeight });
    };
    const observer = new ResizeObserver(report);
    observer.observe(pill);
    return () => observer.disconnect();
  }, [pillShown]);
  const classes = ['hud-pill', `hud-pill--${shown}`];
  if (size === 'compact') classes.push('hud-pill--compact');

  return (
    <div className="hud-root">
      <style>{hudCss}</style>
      {pillShown && (
        <div
          ref={pillRef}
          className={classes.join(' ')}
          style={pillWidth === undefined ? undefined : { width: `${pillWidth}px` }}>
          <div className="hud-pill-in" ref={innerRef}>
            <HudPillContent
              state={shown}
              message={message}
              hint={hint}
              words={words}
              latched={latched}
              bars={bars}
              elapsedMs={elapsedMs}
              size={size}
            />
          </div>
        </div>
      )}
    </div>
  );
}
