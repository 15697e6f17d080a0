import { compactNumber, creditsLeft, type ElevenLabsAccount } from './usage';

function refillDate(resetsAt: string | null): string | null {
  if (resetsAt === null) return null;
  const date = new Date(resetsAt);
  return Number.isNaN(date.getTime()) ? null : date.toLocaleDateString(undefined, { day: 'numeric', month: 'short' });
}

/** What is left of a connected ElevenLabs plan, as a line and a meter. */
export function UsageMeter({ account }: { account: ElevenLabsAccount }) {
  const credits = creditsLeft(account);
  const ratio = credits ? credits.left / credits.limit : null;
  const tone = ratio === null ? '' : ratio < 0.05 ? ' low' : ratio < 0.2 ? ' warn' : '';
  const refill = refillDate(account.resets_at);
  return (
    <div className="pusage">
      <div className="pusage-line small">
        <span className="pill quiet pusage-plan">{account.plan}</span>
        {credits ? (
          <span className="pusage-left">
            <strong>{compactNumber(credits.left)}</strong> of {compactNumber(credits.limit)} credits left
          </span>
        ) : (
          <span className="muted">Credits are not shared with this key</span>
        )}
        {refill !== null && ratio !== null && <span className="muted pusage-reset">Refills {refill}</span>}
      </div>
      {credits && ratio !== null && (
        <div
          className={`pusage-meter${tone}`}
          role="meter"
          aria-label="Credits left"
          aria-valuemin={0}
          aria-valuemax={credits.limit}
          aria-valuenow={credits.left}
        >
          <span style={{ width: `${Math.max(2, Math.round(ratio * 100))}%` }} />
        </div>
      )}
    </div>
  );
}
