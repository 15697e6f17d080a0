import { useEffect, useState } from 'react';
import { invoke } from '../bridge/invoke';

/** First page: shows which system the native host reports. */
export function App() {
  const [platform, setPlatform] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    invoke<string>('platform').then(setPlatform, (e: unknown) => setError(String(e)));
  }, []);

  return (
    <main className="splash">
      <h1>Talvo</h1>
      {platform && <p data-testid="platform">Running on {platform}</p>}
      {error && <p role="alert">{error}</p>}
    </main>
  );
}
