// The facade as the workspace calls it: the one typed in api/, under the workspace's names.
import { appApi, type AppApi } from '../api/appApi';

export type { TurnAnswer as TurnStart } from '../agent/service';
export type { InviteClaimResult as InviteClaim } from '../api/invites';

export type WorkspaceApi = AppApi;

export const workspaceApi: WorkspaceApi = appApi;
