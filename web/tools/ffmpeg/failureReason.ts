// Picks the line of a failed command's log that says why it failed.

const NOISE_PREFIXES = ['frame=', 'size=', 'video:', 'Conversion failed', 'Error while filtering', 'Error while processing', 'Exiting', 'Aborted'];
const TAGGED_NOISE = /^\[[^\]]*\]\s(Qavg|frame I|frame P|mb I|kb\/s)/;
const TELLING = [
  'error',
  'invalid',
  'unable',
  'unknown',
  'not found',
  'not supported',
  'not permitted',
  'no such',
  'cannot',
  'could not',
  'failed',
  'unrecognized',
  'does not',
];

export function failureReason(log: readonly string[]): string {
  const lines = log.filter((line) => line.trim() !== '' && !NOISE_PREFIXES.some((p) => line.startsWith(p)) && !TAGGED_NOISE.test(line));
  const telling = lines.filter((line) => {
    const lower = line.toLowerCase();
    return TELLING.some((word) => lower.includes(word));
  });
  const line = telling.at(-1) ?? lines.at(-1);
  if (line === undefined) return 'no reason was given';
  return line.replace(/^\[[^\]]*\]\s*/, '').trim();
}
