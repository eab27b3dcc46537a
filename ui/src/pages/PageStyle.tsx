import css from './pages.css?inline';

/** The style sheet of the main window's pages and the first-run card, put in beside the page that needs it. */
export function PageStyle() {
  return <style>{css}</style>;
}
