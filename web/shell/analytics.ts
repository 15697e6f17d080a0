// Views record usage events through here.
export {
  clearTrackedEvents,
  identifyUser,
  resetAnalytics,
  track,
  trackedEvents,
  type EventParams,
  type TrackedEvent,
} from '../feedback/analytics';
