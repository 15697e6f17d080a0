import { UpdateBanner } from '../update/UpdateBanner';
import { useLiveUpdate } from '../update/useLiveUpdate';
import { AccountRouter } from './AccountRouter';

export function App() {
  const { state, restart } = useLiveUpdate();
  return (
    <>
      <AccountRouter />
      <UpdateBanner state={state} onRestart={restart} />
    </>
  );
}
