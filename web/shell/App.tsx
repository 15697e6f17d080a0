import { AccountRouter } from './AccountRouter';

export function App() {
  return <AccountRouter />;
}
