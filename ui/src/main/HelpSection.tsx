import { useEffect, useRef, useState } from 'react';
import { ipc } from '../ipc';
import { supportFacts } from '../platform';
import { copiedDuration } from './sections';

/** The Help page's content: the support address and the privacy and terms pages. */
export function HelpSection() {
  const { email: supportEmail, webDomain } = supportFacts();
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  const copy = () => {
    ipc.invoke('copy_text', { text: supportEmail }).then(
      () => {
        setCopied(true);
        clearTimeout(copiedTimer.current);
        copiedTimer.current = setTimeout(() => setCopied(false), copiedDuration);
      },
      () => {},
    );
  };
  const open = (which: 'email' | 'privacy' | 'terms') => {
    ipc.invoke('open_support', { which }).catch(() => {});
  };

  return (
    <section className="mw-settings-section">
      <div className="mw-section-label">Help</div>
      <div className="mw-dl-row mw-dl-row--wrap">
        <div className="mw-dl-main">
          <span className="mw-dl-label">{supportEmail}</span>
          <span className="mw-hint">Write to us about a problem or a question.</span>
        </div>
        <div className="mw-dl-side">
          <button type="button" className="mw-btn" onClick={copy}>
            {copied ? 'Copied' : 'Copy'}
          </button>
          <button type="button" className="mw-btn" onClick={() => open('email')}>
            Email us
          </button>
        </div>
      </div>
      <div className="mw-dl-row mw-dl-row--wrap">
        <div className="mw-dl-main">
          <span className="mw-dl-label">Privacy and terms</span>
          <span className="mw-hint">{`How Ostrel Voice treats your data, and the terms of use, at ${webDomain}.`}</span>
        </div>
        <div className="mw-dl-side">
          <button type="button" className="mw-btn" onClick={() => open('privacy')}>
            Privacy
          </button>
          <button type="button" className="mw-btn" onClick={() => open('terms')}>
            Terms
          </button>
        </div>
      </div>
    </section>
  );
}
