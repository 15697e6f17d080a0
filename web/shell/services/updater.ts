// The installer updater, page side. The shell sends the page no events, so the download's
// progress comes back with the answer and is reported to the caller in order.
import { invoke } from '../../bridge/invoke';
import { SERVICE_OPERATIONS } from './operations';

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

interface UpdateAnswer {
  rid: number;
  version: string;
  currentVersion?: string;
  date?: string | null;
  body?: string | null;
}

export class Update {
  readonly rid: number;
  readonly version: string;
  readonly currentVersion: string | undefined;
  readonly date: string | null;
  readonly body: string | null;

  constructor(answer: UpdateAnswer) {
    this.rid = answer.rid;
    this.version = answer.version;
    this.currentVersion = answer.currentVersion;
    this.date = answer.date ?? null;
    this.body = answer.body ?? null;
  }

  /** Downloads, verifies and starts the installer; on success the program ends. */
  async downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    const answer = await invoke<{ events?: DownloadEvent[] } | null>(SERVICE_OPERATIONS.updaterDownloadAndInstall, {
      rid: this.rid,
    });
    for (const event of answer?.events ?? []) onEvent?.(event);
  }
}

/** Asks the update endpoint; null when there is no newer installer. */
export async function check(): Promise<Update | null> {
  const answer = await invoke<UpdateAnswer | null>(SERVICE_OPERATIONS.updaterCheck, {});
  return answer && typeof answer.version === 'string' ? new Update(answer) : null;
}
