// The benchmarks' dry run for their Node.js halves (bench/lib/dry_run.sh says what one is):
// endDryRun(name, parts) checks each [path, what] part the half reads or starts, exits with
// status 1 after naming every missing one, and exits with status 0 in a dry run.
import { existsSync } from 'node:fs';

export function endDryRun(name, parts) {
  const missing = parts.filter(([path]) => !existsSync(path));
  for (const [path, what] of missing) console.error(`${name}: missing ${what} (${path})`);
  if (missing.length > 0) process.exit(1);
  if (process.env.OSTREL_BENCH_DRY === '1') process.exit(0);
}
