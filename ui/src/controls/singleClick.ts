import type { MouseEvent } from 'react';

/**
 * A button that acts on a single click only, for buttons whose place another button takes once they act
 * (a deleted dictionary entry's bin goes to the next entry, the formatter's bin becomes its Download
 * button, a download's Cancel its Resume and back): the second click of a double click would act on
 * that other button. Keys give a click of count 0, which acts.
 */
export const singleClick = (act: () => void) => (e: MouseEvent) => {
  if (e.detail <= 1) act();
};
