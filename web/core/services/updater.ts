// The installer updater, page side. The shell sends the page no events: the download runs in
// the shell and the page polls its progress, reporting it to the caller as it grows.
import { invoke } from '../../bridge/invoke';
import { waitWhileBusy } from '../busyProbe';
import { SERVICE_OPERATIONS } from './operations';

export type DownloadEvent =
  { event: 'Started'; data: { contentLength?: number } } | { event: 'Progress'; data: { chunkLength: number } } | { event: 'Finished' };

/** How often the page asks for the download's progress. */
const DOWNLOAD_POLL_MS = 200;

interface UpdateAnswer {
  rid: number;
  version: string;
  body?: string | null;
}

interface DownloadProgress {
  started: boolean;
  contentLength: number | null;
  received: number;
  done: boolean;
}

function pause(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export class Update {
  readonly rid: number;
  readonly version: string;
  readonly body: string | null;

  constructor(answer: UpdateAnswer) {
    this.rid = answer.rid;
    this.version = answer.version;
    this.body = answer.body ?? null;
  }

  /**
   * Downloads and verifies the installer, then, once no work is running, starts it; on success
   * the program ends.
   */
  async downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    let started = false;
    let reported = 0;
    for (;;) {
      const progress = await invoke<DownloadProgress>(SERVICE_OPERATIONS.updaterDownload, { rid: this.rid });
      if (!started && (progress.started || progress.received > 0 || progress.done)) {
        started = true;
        onEvent?.({ event: 'Started', data: progress.contentLength === null ? {} : { contentLength: progress.contentLength } });
      }
      if (progress.received > reported) {
        onEvent?.({ event: 'Progress', data: { chunkLength: progress.received - reported } });
        reported = progress.received;
      }
      if (progress.done) break;
      await pause(DOWNLOAD_POLL_MS);
    }
    onEvent?.({ event: 'Finished' });
    // Starting the installer ends the program: never while a turn or a step runs.
    await waitWhileBusy();
    await invoke(SERVICE_OPERATIONS.updaterInstall, { rid: this.rid });
  }
}

/** Asks the update endpoint; null when there is no newer installer. */
export async function check(): Promise<Update | null> {
  const answer = await invoke<UpdateAnswer | null>(SERVICE_OPERATIONS.updaterCheck, {});
  return answer && typeof answer.version === 'string' && typeof answer.rid === 'number' ? new Update(answer) : null;
}
