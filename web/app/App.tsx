import { UpdateBanner } from '../update/UpdateBanner';
import { useLiveUpdate } from '../update/useLiveUpdate';
import { AccountRouter } from './AccountRouter';
import { HostGone } from './HostGone';

export function App() {
  const { state, restart } = useLiveUpdate();
  return (
    <>
      <AccountRouter />
      <UpdateBanner state={state} onRestart={restart} />
      <HostGone />
    </>
  );
}
