// The HUD meter's mapping of one audio level to a bar height, over an adaptive noise floor.

export interface MeterState {
  floorDb: number;
}

export const initialMeterState = (): MeterState => ({ floorDb: -55 });

const GAP_DB = 6;
const MIN_SPAN_DB = 20;
const MIN_TOP_DB = -18;
const FLOOR_CEILING_DB = -45;
const LEVEL_FLOOR = 1e-6;

export function levelToBar(rms: number, meter: MeterState): { bar: number; meter: MeterState } {
  const level = 20 * Math.log10(Math.max(rms, LEVEL_FLOOR));
  const old = meter.floorDb;
  let floor: number;
  if (level < old) floor = Math.max(level, old - 0.5);
  else if (level < old + GAP_DB) floor = Math.min(old + 0.05, FLOOR_CEILING_DB);
  else floor = Math.min(old + 0.005, FLOOR_CEILING_DB);
  const bottom = floor + GAP_DB;
  const top = Math.max(bottom + MIN_SPAN_DB, MIN_TOP_DB);
  const bar = Math.min(1, Math.max(0, (level - bottom) / (top - bottom)));
  return { bar, meter: { floorDb: floor } };
}
