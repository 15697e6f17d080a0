// The facade as the workspace calls it: the one typed in api/, under the workspace's names.
import { appApi, type AppApi } from '../api/appApi';
import { projectWindowReads, type ProjectWindowReads } from '../api/projectWindow';

export type { TurnAnswer as TurnStart } from '../agent/service';
export type { InviteClaimResult as InviteClaim } from '../api/invites';

/** The facade, and reads of a window of a project (without them a project is read whole). */
export type WorkspaceApi = AppApi & { window?: ProjectWindowReads };

export const workspaceApi: WorkspaceApi = { ...appApi, window: projectWindowReads };
